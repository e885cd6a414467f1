import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { CommandPalette } from './CommandPalette';
import type { PaletteCommand } from './paletteCommands';

const cmd = (id: string, label: string, hint?: string, run = vi.fn()): PaletteCommand =>
  hint === undefined ? { id, label, run } : { id, label, hint, run };

function Harness({ commands, onClose }: { commands: PaletteCommand[]; onClose?: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <CommandPalette
        open={open}
        onClose={() => {
          onClose?.();
          setOpen(false);
        }}
        commands={commands}
      />
    </>
  );
}

const search = () => screen.getByRole('combobox', { name: 'Command palette search' });
const options = () => screen.queryAllByRole('option');
const selectedId = () => screen.getByRole('option', { selected: true }).id;

describe('CommandPalette', () => {
  it('draws nothing while closed', () => {
    render(<CommandPalette open={false} onClose={vi.fn()} commands={[cmd('a', 'A')]} />);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('announces the box and list with their ids and focuses the box', async () => {
    render(<Harness commands={[cmd('a', 'Alpha', 'Project'), cmd('b', 'Beta')]} />);
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
    const box = search();
    expect(box).toHaveAttribute('placeholder', 'Type a command or search tasks…');
    expect(box).toHaveAttribute('aria-controls', 'palette-results');
    expect(box).toHaveAttribute('aria-activedescendant', 'palette-opt-a');
    expect(screen.getByRole('listbox', { name: 'Commands' })).toHaveAttribute(
      'id',
      'palette-results',
    );
    expect(options().map((o) => o.textContent)).toEqual(['AlphaProject', 'Beta']);
    await vi.waitFor(() => expect(box).toHaveFocus());
  });

  it('caps the list at 12, and the arrows stop at both ends', async () => {
    const many = Array.from({ length: 15 }, (_, i) => cmd(`c${i}`, `Item ${i}`));
    render(<Harness commands={many} />);
    expect(options()).toHaveLength(12);
    const box = search();
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect(selectedId()).toBe('palette-opt-c0');
    for (let i = 0; i < 20; i++) fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(selectedId()).toBe('palette-opt-c11');
    expect(box).toHaveAttribute('aria-activedescendant', 'palette-opt-c11');
    // Typing sends the selection back to the top.
    await userEvent.type(box, 'Item');
    expect(selectedId()).toBe('palette-opt-c0');
  });

  it('ranks substring matches first and finds a task through its project hint', async () => {
    render(
      <Harness
        commands={[
          cmd('x', 'Open Settings'),
          cmd('task-1', 'Call the venue', 'Operations'),
          cmd('task-2', 'Operate the crane'),
        ]}
      />,
    );
    await userEvent.type(search(), 'opera');
    expect(options().map((o) => o.id)).toEqual(['palette-opt-task-2', 'palette-opt-task-1']);
    await userEvent.clear(search());
    await userEvent.type(search(), 'venue ops');
    expect(options().map((o) => o.id)).toEqual(['palette-opt-task-1']);
  });

  it('keeps the palette open on Enter without a match', async () => {
    const onClose = vi.fn();
    render(<Harness commands={[cmd('a', 'Alpha')]} onClose={onClose} />);
    await userEvent.type(search(), 'zzz');
    expect(screen.getByText('No matches')).toBeInTheDocument();
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('closes before the chosen command runs, by Enter or by a click', async () => {
    const order: string[] = [];
    const onClose = () => order.push('close');
    const commands = [
      cmd(
        'a',
        'Alpha',
        undefined,
        vi.fn(() => order.push('run a')),
      ),
      cmd(
        'b',
        'Beta',
        undefined,
        vi.fn(() => order.push('run b')),
      ),
    ];
    render(<Harness commands={commands} onClose={onClose} />);
    fireEvent.keyDown(search(), { key: 'ArrowDown' });
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(order).toEqual(['close', 'run b']);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'reopen' }));
    await userEvent.click(screen.getByRole('button', { name: 'Alpha' }));
    expect(order).toEqual(['close', 'run b', 'close', 'run a']);
  });

  it('starts afresh on every opening', async () => {
    render(<Harness commands={[cmd('a', 'Alpha'), cmd('b', 'Beta')]} />);
    await userEvent.type(search(), 'Be');
    fireEvent.keyDown(search(), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'reopen' }));
    expect(search()).toHaveValue('');
    expect(selectedId()).toBe('palette-opt-a');
  });

  it('closes on a press outside the dialog, not inside', () => {
    const onClose = vi.fn();
    render(<Harness commands={[cmd('a', 'Alpha')]} onClose={onClose} />);
    fireEvent.mouseDown(search());
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole('button', { name: 'reopen' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a press on the backdrop closes it and starts no text selection; one in the box does', () => {
    const onClose = vi.fn();
    render(<Harness commands={[cmd('a', 'Alpha')]} onClose={onClose} />);
    // fireEvent answers false when a handler prevented the default (here: the selection).
    expect(fireEvent.mouseDown(search())).toBe(true);
    expect(fireEvent.mouseDown(screen.getByTestId('palette-backdrop'))).toBe(false);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
