import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { DRAG_REGION_ATTRIBUTE, WINDOW_RESIZED_EVENT } from '../shell/window';
import { getCurrentWindowSafe, TitleBar } from './TitleBar';

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe('getCurrentWindowSafe', () => {
  it('gives the window handle in the shell and null outside it', async () => {
    await expect(getCurrentWindowSafe()).resolves.toBeNull();
    installFakeShell({ label: null });
    await expect(getCurrentWindowSafe()).resolves.toBeNull();
    installFakeShell({ label: 'main' });
    await expect(getCurrentWindowSafe()).resolves.toMatchObject({ label: 'main' });
  });
});

describe('TitleBar', () => {
  it('is a drag region with the product name and three window buttons', async () => {
    installFakeShell();
    const { container } = render(<TitleBar />);
    await flush();
    const bar = container.querySelector('header')!;
    expect(bar).toHaveAttribute(DRAG_REGION_ATTRIBUTE);
    expect(bar).toHaveClass('titlebar');
    expect(bar).toHaveTextContent('Veltora Tasks');
    expect(screen.getByRole('img', { name: 'Veltora' })).toBeInTheDocument();
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => [b.getAttribute('aria-label'), b.title])).toEqual([
      ['Minimize', 'Minimize'],
      ['Maximize', 'Maximize'],
      ['Close', 'Close'],
    ]);
    for (const b of buttons) {
      expect(b).toHaveClass('titlebar-btn');
      expect(b).not.toHaveAttribute(DRAG_REGION_ATTRIBUTE);
    }
  });

  it('starts as "Restore" in a maximized window', async () => {
    installFakeShell({ maximized: true });
    render(<TitleBar />);
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeInTheDocument();
  });

  it('follows the maximized state after every resize, however it came about', async () => {
    installFakeShell();
    render(<TitleBar />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeInTheDocument();
    // The desktop restores the window by itself (a snap or a shortcut).
    act(() => {
      fakeShell().window.maximized = false;
      fakeShell().emit(WINDOW_RESIZED_EVENT, { width: 800, height: 600 });
    });
    expect(await screen.findByRole('button', { name: 'Maximize' })).toBeInTheDocument();
    expect(fakeShell().callsOf('window.is_maximized').length).toBeGreaterThanOrEqual(3);
  });

  it('minimizes and closes the window', async () => {
    installFakeShell();
    render(<TitleBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(fakeShell().window.closeRequests).toBe(1));
    expect(fakeShell().window.minimized).toBe(true);
  });

  it('keeps the last state when the query fails and ignores failing buttons', async () => {
    installFakeShell({ maximized: true });
    render(<TitleBar />);
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeInTheDocument();
    fakeShell().answer('window.is_maximized', { error: 'window gone' });
    fakeShell().answer('window.minimize', { error: 'window.minimize not allowed' });
    act(() => fakeShell().emit(WINDOW_RESIZED_EVENT, { width: 1, height: 1 }));
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Restore' })).toBeInTheDocument();
  });

  it('works without a shell: nothing happens and nothing throws', async () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await flush();
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeInTheDocument();
  });

  it('stops listening to resizes when it unmounts', async () => {
    installFakeShell();
    const { unmount } = render(<TitleBar />);
    await waitFor(() => expect(fakeShell().listening()).toEqual([WINDOW_RESIZED_EVENT]));
    unmount();
    await flush();
    expect(fakeShell().listening()).toEqual([]);
    expect(fakeShell().subscriberCount(WINDOW_RESIZED_EVENT)).toBe(0);
  });
});
