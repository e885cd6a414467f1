import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DRAG_REGION_ATTRIBUTE } from '../shell/window';
import { ErrorBoundary } from './ErrorBoundary';
import { readErrorLog } from './errorLog';

function Boom({ error }: { error: unknown }): never {
  throw error;
}

const quiet = (e: Event) => e.preventDefault();

beforeEach(() => {
  // React reports caught render errors to the console and the window in development.
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.addEventListener('error', quiet);
});
afterEach(() => {
  window.removeEventListener('error', quiet);
  delete (navigator as { clipboard?: unknown }).clipboard;
});

function setClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
}

describe('ErrorBoundary', () => {
  it('renders its children while nothing throws', () => {
    render(
      <ErrorBoundary>
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('fine')).toBeInTheDocument();
  });

  it('replaces the tree with the crash screen and records the render error', () => {
    const error = new TypeError('cannot read x');
    render(
      <ErrorBoundary>
        <p>gone</p>
        <Boom error={error} />
      </ErrorBoundary>,
    );
    expect(screen.queryByText('gone')).not.toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Veltora Tasks hit an error' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'Reloading usually fixes it. Your queued changes are saved locally and will sync once the app is back.',
      ),
    ).toBeInTheDocument();
    expect(
      screen.getByText(/^If reloading does not help, quit from the tray icon/),
    ).toBeInTheDocument();
    expect(screen.getByTestId('crash-drag-strip')).toHaveAttribute(DRAG_REGION_ATTRIBUTE);

    const details = screen.getByTestId('crash-details').textContent;
    expect(details.startsWith(`TypeError: cannot read x\n${error.stack}\n`)).toBe(true);
    expect(details).toMatch(/at Boom/);

    const entries = readErrorLog().filter((e) => e.kind === 'render');
    expect(entries).toHaveLength(1);
    expect(entries[0]!.message).toBe('TypeError: cannot read x');
    expect(entries[0]!.stack).toMatch(
      new RegExp(`^${error.stack!.split('\n')[0]!}[\\s\\S]*\\n[\\s\\S]*at Boom`),
    );
  });

  it('uses the compact form without the long advice', () => {
    render(
      <ErrorBoundary compact>
        <Boom error={new Error('x')} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Veltora Tasks hit an error' })).toBeInTheDocument();
    expect(screen.queryByText(/If reloading does not help/)).not.toBeInTheDocument();
  });

  it('describes a thrown value that is not an error', () => {
    render(
      <ErrorBoundary>
        <Boom error="just text" />
      </ErrorBoundary>,
    );
    expect(readErrorLog().find((e) => e.kind === 'render')?.message).toBe('just text');
  });

  it('copies the stored log and then reads "Copied"', () => {
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    render(
      <ErrorBoundary>
        <Boom error={new Error('copied one')} />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/\(render\) Error: copied one/));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
  });

  it('keeps offering the copy when the clipboard refuses at once', () => {
    setClipboard(() => {
      throw new DOMException('not allowed', 'NotAllowedError');
    });
    render(
      <ErrorBoundary>
        <Boom error={new Error('x')} />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    expect(screen.getByRole('button', { name: 'Copy details' })).toBeInTheDocument();
  });

  it('reloads the page from the Reload button', () => {
    const reload = vi.fn();
    const original = window.location;
    Object.defineProperty(window, 'location', {
      configurable: true,
      value: { ...original, reload },
    });
    try {
      render(
        <ErrorBoundary>
          <Boom error={new Error('x')} />
        </ErrorBoundary>,
      );
      fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
      expect(reload).toHaveBeenCalledTimes(1);
    } finally {
      Object.defineProperty(window, 'location', { configurable: true, value: original });
    }
  });
});
