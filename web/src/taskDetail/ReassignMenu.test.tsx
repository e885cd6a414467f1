import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { Member } from '../data/taskModel';
import { renderInWindow } from '../test/render';
import {
  noAgentsText,
  peopleFailedText,
  ReassignMenu,
  type ReassignMenuProps,
} from './ReassignMenu';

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

  it.each([
    ['no one', []],
    ['the agents it knows', [scout]],
  ])("says the project's people could not be loaded, and offers %s", async (_what, members) => {
    const { button } = renderMenu({ members, loadFailed: true });
    await userEvent.click(button);
    expect(screen.getByText(peopleFailedText)).toBeInTheDocument();
    expect(screen.queryByText('No one to assign to yet.')).not.toBeInTheDocument();
    expect(screen.queryAllByRole('menuitem')).toHaveLength(members.length);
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

  // The button's box comes as the engine gives it: a DOMRect, whose sides are getters. Nothing
  // around it is laid out, so the window bounds the menu.
  const buttonAt = (left: number, top: number) =>
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.getAttribute('aria-haspopup') === 'menu'
        ? new DOMRect(left, top, 100, 24)
        : new DOMRect();
    });

  it('opens to the left near the right edge of a narrow window', async () => {
    buttonAt(window.innerWidth - 100, 10);
    const { button } = renderMenu();
    await userEvent.click(button);
    expect(menu()).toHaveClass('right-0', 'top-full');
  });

  // The panel keeps 4 px from its button and 8 px from the window's edge, and scrolls past that.
  it("a subtask's compact menu near the bottom opens upwards, held to the room above", async () => {
    const top = window.innerHeight - 34;
    buttonAt(20, top);
    const { button } = renderMenu({ compact: true });
    await userEvent.click(button);
    expect(menu()).toHaveClass('left-0', 'bottom-full');
    expect(menu()).toHaveStyle({ maxHeight: `${top - 12}px`, overflowY: 'auto' });
  });

  it('with the flip height below it opens downwards, held to the room below', async () => {
    const top = window.innerHeight - 260 - 24;
    buttonAt(20, top);
    const { button } = renderMenu();
    await userEvent.click(button);
    expect(menu()).toHaveClass('left-0', 'top-full');
    expect(menu()).toHaveStyle({ maxHeight: `${260 - 12}px` });
  });

  it('Escape closes it, returns the focus to its button and goes no further', async () => {
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    try {
      const { button } = renderMenu();
      await userEvent.click(button);
      await userEvent.click(screen.getByRole('menuitem', { name: /Scout/ }));
      await userEvent.keyboard('{Escape}');
      expect(menu()).not.toBeInTheDocument();
      expect(button).toHaveFocus();
      expect(outer).not.toHaveBeenCalled();
      // Closed, the key is the views' again; reopened, the list shows (the agent was dropped).
      await userEvent.keyboard('{Escape}');
      expect(outer).toHaveBeenCalledTimes(1);
      await userEvent.click(button);
      expect(screen.getByRole('menuitem', { name: 'Milo Brandt' })).toBeInTheDocument();
    } finally {
      window.removeEventListener('keydown', outer);
    }
  });
});
