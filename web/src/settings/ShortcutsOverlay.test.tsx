import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ShortcutsOverlay } from './ShortcutsOverlay';

describe('ShortcutsOverlay', () => {
  it('lists every group with key caps and closes from its button', async () => {
    const onClose = vi.fn();
    render(<ShortcutsOverlay onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(screen.getByRole('heading', { name: 'Keyboard shortcuts' })).toBeInTheDocument();
    for (const group of ['Anywhere', 'Task list', 'AI', 'Adding and writing']) {
      expect(screen.getByRole('region', { name: group })).toBeInTheDocument();
    }
    const row = screen.getByText('Command palette: jump to a task, project or view').parentElement!;
    expect(Array.from(row.querySelectorAll('kbd')).map((k) => k.textContent)).toEqual([
      'Ctrl',
      'K',
    ]);
    await userEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('a click on the backdrop closes it', async () => {
    const onClose = vi.fn();
    render(<ShortcutsOverlay onClose={onClose} />);
    await userEvent.click(screen.getByTestId('shortcuts-backdrop'));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('Escape closes only the overlay: the view underneath never sees it', () => {
    const viewEscape = vi.fn();
    function Screen() {
      const [open, setOpen] = useState(true);
      return (
        <div
          onKeyDown={(e) => {
            if (e.key === 'Escape') viewEscape();
          }}
        >
          <input aria-label="Search" />
          {open ? <ShortcutsOverlay onClose={() => setOpen(false)} /> : null}
        </div>
      );
    }
    const windowEscape = vi.fn();
    window.addEventListener('keydown', windowEscape);
    render(<Screen />);
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search' }), { key: 'Escape' });
    window.removeEventListener('keydown', windowEscape);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(viewEscape).not.toHaveBeenCalled();
    expect(windowEscape).not.toHaveBeenCalled();
    // Closed, Escape belongs to the view again.
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search' }), { key: 'Escape' });
    expect(viewEscape).toHaveBeenCalledOnce();
  });
});
