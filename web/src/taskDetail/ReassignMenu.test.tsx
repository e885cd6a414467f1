import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { Member } from '../data/taskModel';
import { renderInWindow } from '../test/render';
import { noAgentsText, ReassignMenu, type ReassignMenuProps } from './ReassignMenu';

const milo: Member = { id: 'u2', name: 'Milo Brandt', email: 'milo@x', isAgentPersona: false };
const scout: Member = { id: 'a1', name: 'Scout', email: 'scout@x', isAgentPersona: true };
const nameless: Member = { id: 'u9', name: '', email: 'nobody@x', isAgentPersona: false };

function renderMenu(props: Partial<ReassignMenuProps> = {}) {
  const onReassign = vi.fn((_id: string) => Promise.resolve());
  renderInWindow(
    <ReassignMenu
      currentName="You"
      members={[milo, scout, nameless]}
      onReassign={onReassign}
      {...props}
    />,
    { shell: false },
  );
  return { onReassign, button: screen.getByRole('button', { name: 'You' }) };
}

const menu = () => screen.queryByRole('menu', { name: 'Assign to' });

describe('ReassignMenu', () => {
  it('reassigns to a person at once and closes', async () => {
    const { onReassign, button } = renderMenu();
    await userEvent.click(button);
    expect(screen.getByRole('menuitem', { name: 'nobody@x' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('menuitem', { name: 'Milo Brandt' }));
    expect(onReassign).toHaveBeenCalledExactlyOnceWith('u2');
    expect(menu()).not.toBeInTheDocument();
  });

  it('asks before delegating to an agent; Cancel goes back to the list', async () => {
    const { onReassign, button } = renderMenu();
    await userEvent.click(button);
    await userEvent.click(screen.getByRole('menuitem', { name: /Scout/ }));
    expect(
      screen.getByText('Delegate to Scout? This is an agent. It will start working on the task.'),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onReassign).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('menuitem', { name: /Scout/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    expect(onReassign).toHaveBeenCalledExactlyOnceWith('a1');
    expect(menu()).not.toBeInTheDocument();
  });

  it('shows "Delegating…" while running and keeps the panel open with the failure', async () => {
    let fail!: (e: unknown) => void;
    const onReassign = vi.fn(() => new Promise<void>((_r, reject) => (fail = reject)));
    const { button } = renderMenu({ onReassign });
    await userEvent.click(button);
    await userEvent.click(screen.getByRole('menuitem', { name: /Scout/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    expect(screen.getByRole('button', { name: 'Delegating…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Saving…' })).toBeDisabled();
    await act(async () => {
      fail({});
      await Promise.resolve();
    });
    expect(screen.getByRole('alert')).toHaveTextContent('Could not reassign.');
    expect(menu()).toBeInTheDocument();
  });

  it('a press outside closes it and drops the waiting agent', async () => {
    const { button } = renderMenu();
    await userEvent.click(button);
    await userEvent.click(screen.getByRole('menuitem', { name: /Scout/ }));
    fireEvent.mouseDown(screen.getByTestId('reassign-backdrop'));
    expect(menu()).not.toBeInTheDocument();
    await userEvent.click(button);
    expect(screen.getByRole('menuitem', { name: 'Milo Brandt' })).toBeInTheDocument();
  });

  it('an empty list with a complete agent list says so; read-only shows only the name', () => {
    const { button } = renderMenu({ members: [], agentListComplete: true });
    fireEvent.click(button);
    expect(screen.getByText('No one to assign to yet.')).toBeInTheDocument();
    expect(screen.getByText(noAgentsText)).toBeInTheDocument();
  });

  it('read-only shows the name as text', () => {
    renderInWindow(
      <ReassignMenu currentName="Unassigned" members={[milo]} readOnly onReassign={vi.fn()} />,
      { shell: false },
    );
    expect(screen.getByText('Unassigned')).toBeInTheDocument();
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });

  it('opens to the left near the right edge of a narrow window', async () => {
    const spy = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockReturnValue({ left: window.innerWidth - 100, top: 10, bottom: 40 } as DOMRect);
    try {
      const { button } = renderMenu();
      await userEvent.click(button);
      expect(menu()).toHaveClass('right-0');
    } finally {
      spy.mockRestore();
    }
  });
});
