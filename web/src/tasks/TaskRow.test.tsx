import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Task } from '../data/taskModel';
import { fixClock } from '../test/clock';
import {
  browseCalendar,
  engineReturns,
  escapeCalendar,
  pickInCalendar,
  typeKey,
  typeKeys,
} from '../test/dateField';
import { useConfirmDialog, type ConfirmRequest } from './ConfirmDialog';
import { FieldsMenu } from './FieldsMenu';
import { TaskRow, type TaskRowProps } from './TaskRow';
import {
  completeConfirmMessage,
  defaultTaskFields,
  deleteConfirmMessage,
  rowDueLabel,
} from './taskRow';

const task = (over: Partial<Task> = {}): Task => ({
  id: 't1',
  title: 'Write report',
  description: null,
  status: 'TODO',
  priority: 'HIGH',
  dueDate: '2026-12-14',
  progress: 0,
  completedAt: null,
  project: { id: 'p1', name: 'Garden', color: null },
  parent: { id: 't0', title: 'Quarterly review' },
  hasSubtasks: true,
  openSubtaskCount: 2,
  sourceUrl: null,
  isRecurring: true,
  ...over,
});

function row(props: Partial<TaskRowProps> = {}) {
  const calls = {
    onToggleDone: vi.fn(),
    onSnooze: vi.fn(),
    onPickDate: vi.fn(),
    onSetPriority: vi.fn(),
    onTogglePin: vi.fn(),
    onCopyLink: vi.fn(),
    onOpenInWeb: vi.fn(),
    onDelete: vi.fn(),
    onOpenDetail: vi.fn(),
    onProjectClick: vi.fn(),
  };
  render(<TaskRow task={task()} mutating={false} {...calls} {...props} />);
  return calls;
}

beforeEach(() => fixClock('2026-12-14T10:00:00Z'));
afterEach(() => vi.useRealTimers());

describe('rowDueLabel', () => {
  it.each([
    [null, null],
    ['2026-12-14', { text: 'Today', danger: false }],
    ['2026-12-14T23:00:00Z', { text: 'Today', danger: false }],
    ['2026-12-13', { text: 'Due Dec 13', danger: true }],
    ['2026-12-20', { text: 'Dec 20', danger: false }],
  ])('%s', (dueDate, expected) => {
    expect(rowDueLabel({ dueDate }, '2026-12-14')).toEqual(expected);
  });
});

describe('confirmation texts', () => {
  it.each([
    [1, '"A" still has 1 open subtask. Complete it anyway?'],
    [3, '"A" still has 3 open subtasks. Complete it anyway?'],
  ])('complete with %d open', (n, text) => {
    expect(completeConfirmMessage({ title: 'A' }, n)).toBe(text);
  });
  it.each([
    [
      true,
      1,
      'Delete "A" and its 1 open subtask? You can restore it from the recycle bin in the web app.',
    ],
    [false, 4, 'Delete "A"? You can restore it from the recycle bin in the web app.'],
    [true, 0, 'Delete "A"? You can restore it from the recycle bin in the web app.'],
  ])('delete, hasSubtasks %s, %d open', (hasSubtasks, openSubtaskCount, text) => {
    expect(deleteConfirmMessage({ title: 'A', hasSubtasks, openSubtaskCount })).toBe(text);
  });
});

describe('TaskRow', () => {
  it('shows every part with all fields on', () => {
    row();
    expect(screen.getByRole('button', { name: 'Mark done' })).toHaveAttribute(
      'aria-pressed',
      'false',
    );
    expect(screen.getByText('Quarterly review')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Garden' })).toBeInTheDocument();
    expect(screen.getByTestId('project-dot')).toHaveStyle({ backgroundColor: '#94a3b8' });
    expect(screen.getByText('2 subtasks')).toBeInTheDocument();
    expect(screen.getByTitle('Recurring')).toHaveTextContent('↻');
    expect(screen.getByText('High')).toBeInTheDocument();
    expect(screen.getByTestId('due-label')).toHaveTextContent('Today');
    expect(screen.getByTestId('due-label')).not.toHaveClass('text-red-600');
  });

  it('with every field off shows only the checkbox, the title and the actions', () => {
    row({
      fields: { project: false, priority: false, dueDate: false, subtasks: false, parent: false },
      task: task({ isRecurring: false }),
    });
    const r = screen.getByTestId('task-row');
    expect(
      within(r)
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label') ?? b.textContent),
    ).toEqual(['Mark done', 'Write report', 'Task actions']);
    expect(r).not.toHaveTextContent('Garden');
  });

  it('a done task has no priority pill but keeps a red past due label', () => {
    row({ task: task({ status: 'DONE', dueDate: '2026-12-10' }) });
    expect(screen.getByRole('button', { name: 'Mark not done' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(screen.queryByText('High')).toBeNull();
    expect(screen.getByTestId('due-label')).toHaveTextContent('Due Dec 10');
    expect(screen.getByTestId('due-label')).toHaveClass('text-red-600');
  });

  it('clicks: checkbox, row, subtask count (not also the row), project', () => {
    const calls = row();
    fireEvent.click(screen.getByRole('button', { name: 'Mark done' }));
    expect(calls.onToggleDone).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }), true);
    expect(calls.onOpenDetail).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('2 subtasks'));
    expect(calls.onOpenDetail).toHaveBeenCalledTimes(1);
    expect(calls.onOpenDetail).toHaveBeenLastCalledWith(expect.anything(), { focus: 'subtasks' });
    fireEvent.click(screen.getByTestId('task-row'));
    expect(calls.onOpenDetail).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Garden' }));
    expect(calls.onProjectClick).toHaveBeenCalledWith('p1');
    expect(calls.onOpenDetail).toHaveBeenCalledTimes(2);
  });

  it('the menu offers snooze, date, priority, My Day, links and delete, each closing it', async () => {
    const calls = row({ isPinned: () => true });
    const open = () => fireEvent.click(screen.getByRole('button', { name: 'Task actions' }));
    open();
    const menu = screen.getByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((i) => i.textContent),
    ).toEqual([
      'Today',
      'Tomorrow',
      'Next week',
      'Pick a date…',
      'Critical',
      'High',
      'Medium',
      'Low',
      '☀ Remove from My Day',
      'Copy link',
      'Open in Veltora',
      'Delete task',
    ]);
    fireEvent.click(within(menu).getByText('Next week'));
    expect(calls.onSnooze).toHaveBeenCalledWith(expect.anything(), 'nextWeek');
    expect(screen.queryByRole('menu')).toBeNull();
    open();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Low' }));
    expect(calls.onSetPriority).toHaveBeenCalledWith(expect.anything(), 'LOW');
    open();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete task' }));
    expect(calls.onDelete).toHaveBeenCalled();
    open();
    fireEvent.mouseDown(document.body);
    await engineReturns();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  describe('"Pick a date…"', () => {
    // Opens the menu and focuses its date field, as a click on "Pick a date…" does.
    const openDateField = () => {
      fireEvent.click(screen.getByRole('button', { name: 'Task actions' }));
      const field = screen.getByLabelText('Pick a date');
      act(() => field.focus());
      return field;
    };
    const menuClosedOnItsButton = async (field: HTMLElement) => {
      // Not while the engine is still handling the field's key or choice: that ends the page.
      expect(field).toBeInTheDocument();
      await engineReturns();
      expect(screen.queryByRole('menu')).toBeNull();
      expect(screen.getByRole('button', { name: 'Task actions' })).toHaveFocus();
    };

    it('a day chosen in the calendar is sent at once', async () => {
      const calls = row();
      const field = openDateField();
      expect(field).toHaveValue('2026-12-14');
      await pickInCalendar(field, '2026-12-24');
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2026-12-24');
      await menuClosedOnItsButton(field);
    });

    it("the calendar's arrows keep the menu open and send nothing; a day then clicked is sent once", async () => {
      const calls = row();
      const field = openDateField();
      await browseCalendar(field, ['2027-01-14', '2027-02-14', '2028-02-14']);
      await engineReturns();
      expect(screen.getByRole('menu')).toBeInTheDocument();
      expect(field).toHaveFocus();
      expect(calls.onPickDate).not.toHaveBeenCalled();
      await pickInCalendar(field, '2028-02-29');
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2028-02-29');
      await menuClosedOnItsButton(field);
    });

    it('the day browsed to, clicked, tells the page nothing: Enter sends it once', async () => {
      const calls = row();
      const field = openDateField();
      await browseCalendar(field, ['2027-01-14']);
      await escapeCalendar(field);
      await engineReturns();
      expect(screen.getByRole('menu')).toBeInTheDocument();
      typeKey(field, 'Enter');
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2027-01-14');
      await menuClosedOnItsButton(field);
    });

    it('a date typed is sent once, on Enter; every part cleared removes the due date', async () => {
      const calls = row();
      let field = openDateField();
      await typeKeys(field, ['2026-01-14', '2026-01-05', '0002-01-05', '0020-01-05']);
      await typeKeys(field, ['0202-01-05', '2027-01-05']);
      expect(calls.onPickDate).not.toHaveBeenCalled();
      typeKey(field, 'Enter');
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2027-01-05');
      await menuClosedOnItsButton(field);

      field = openDateField();
      typeKey(field, 'Backspace', '', { incomplete: true });
      await engineReturns();
      typeKey(field, 'Backspace', undefined, { incomplete: true });
      await engineReturns();
      typeKey(field, 'Backspace', undefined, { incomplete: false });
      await engineReturns();
      typeKey(field, 'Enter');
      expect(calls.onPickDate).toHaveBeenLastCalledWith(expect.anything(), null);
      expect(calls.onPickDate).toHaveBeenCalledTimes(2);
      await menuClosedOnItsButton(field);
    });

    it('a date typed and left for a press outside the row is sent before the menu closes', async () => {
      const calls = row();
      const field = openDateField();
      await typeKeys(field, ['2026-12-20']);
      // The engine takes the focus from the field after the page has seen the press.
      fireEvent.mouseDown(document.body);
      expect(field).toBeInTheDocument();
      act(() => field.blur());
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2026-12-20');
      await engineReturns();
      expect(screen.queryByRole('menu')).toBeNull();
    });

    it('Escape while typing sends nothing and closes the menu', async () => {
      const calls = row();
      const field = openDateField();
      await typeKeys(field, ['2026-01-14', '2026-01-05']);
      fireEvent.keyDown(field, { key: 'Escape' });
      await menuClosedOnItsButton(field);
      expect(calls.onPickDate).not.toHaveBeenCalled();
    });

    it.each([
      ['a part left empty', '', true],
      ['a year 0001 from the arrow keys', '0001-12-14', false],
    ] as const)(
      "%s is not sent: Enter puts the task's date back and the menu stays",
      async (_what, value, incomplete) => {
        const calls = row();
        const field = openDateField();
        typeKey(field, 'ArrowUp', value, { incomplete });
        await engineReturns();
        typeKey(field, 'Enter');
        await engineReturns();
        expect(calls.onPickDate).not.toHaveBeenCalled();
        expect(field).toHaveValue('2026-12-14');
        expect(screen.getByRole('menu')).toBeInTheDocument();
      },
    );

    it("starts from the task's last due date and sends only a date that differs from it", async () => {
      // A change of the date to the 24th is out; the row still shows the 14th.
      const calls = row({ lastDueDate: () => '2026-12-24' });
      let field = openDateField();
      expect(field).toHaveValue('2026-12-24');
      await typeKeys(field, ['2026-12-24']);
      typeKey(field, 'Enter');
      expect(calls.onPickDate).not.toHaveBeenCalled();
      await menuClosedOnItsButton(field);

      field = openDateField();
      await pickInCalendar(field, '2026-12-14');
      expect(calls.onPickDate).toHaveBeenCalledExactlyOnceWith(expect.anything(), '2026-12-14');
    });
  });

  it('Escape closes the menu, hands the focus back to its button and goes no further', async () => {
    row();
    const user = userEvent.setup();
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    try {
      await user.click(screen.getByRole('button', { name: 'Task actions' }));
      await user.hover(screen.getByRole('menuitem', { name: 'High' }));
      await user.keyboard('{Escape}');
      expect(screen.queryByRole('menu')).toBeNull();
      expect(screen.getByRole('button', { name: 'Task actions' })).toHaveFocus();
      expect(outer).not.toHaveBeenCalled();
      // With the menu closed, Escape is the views' again.
      await user.keyboard('{Escape}');
      expect(outer).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', outer);
    }
  });

  it('a busy row is dimmed, its checkbox disabled, and its menu neither dimmed nor under its rows', () => {
    const calls = row({ mutating: true });
    const taskRow = screen.getByTestId('task-row');
    expect(screen.getByRole('button', { name: 'Mark done' })).toBeDisabled();
    for (const part of [
      screen.getByRole('button', { name: 'Mark done' }),
      screen.getByText('Garden'),
    ]) {
      expect(part.closest('.opacity-50')).not.toBeNull();
    }
    fireEvent.click(screen.getByRole('button', { name: 'Task actions' }));
    const menu = screen.getByRole('menu');
    // Translucency on the menu or the row would put the menu in a layer under the later rows.
    expect(menu.closest('.opacity-50')).toBeNull();
    expect(taskRow).not.toHaveClass('opacity-50');
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Low' }));
    expect(calls.onSetPriority).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }), 'LOW');
  });

  it('without delete and pin actions the menu leaves them out', () => {
    row({ onDelete: undefined, onTogglePin: undefined });
    fireEvent.click(screen.getByRole('button', { name: 'Task actions' }));
    expect(screen.queryByText('Delete task')).toBeNull();
    expect(screen.queryByText(/My Day/)).toBeNull();
  });
});

function ConfirmHarness({ request }: { request: ConfirmRequest }) {
  const { ConfirmUI, confirm } = useConfirmDialog();
  return (
    <>
      <button type="button" onClick={() => confirm(request)}>
        Ask
      </button>
      {ConfirmUI}
    </>
  );
}

describe('useConfirmDialog', () => {
  it('focuses Cancel, traps Tab, and Escape cancels with the focus returned', () => {
    const onOk = vi.fn();
    render(<ConfirmHarness request={{ message: 'Sure?', onOk }} />);
    const opener = screen.getByRole('button', { name: 'Ask' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Sure?' });
    const cancel = within(dialog).getByRole('button', { name: 'Cancel' });
    const ok = within(dialog).getByRole('button', { name: 'Confirm' });
    expect(cancel).toHaveFocus();
    ok.focus();
    fireEvent.keyDown(ok, { key: 'Tab' });
    expect(cancel).toHaveFocus();
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(ok).toHaveFocus();
    fireEvent.keyDown(ok, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onOk).not.toHaveBeenCalled();
    expect(opener).toHaveFocus();
  });

  it('the confirm button runs the action once; the overlay cancels', () => {
    const onOk = vi.fn();
    render(
      <ConfirmHarness
        request={{ message: 'Delete?', confirmLabel: 'Delete', variant: 'danger', onOk }}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    expect(screen.getByRole('button', { name: 'Delete' })).toHaveClass('bg-red-600');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onOk).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Ask' }));
    // A press in the panel keeps its default; one on the overlay starts no text selection.
    expect(fireEvent.mouseDown(screen.getByText('Delete?'))).toBe(true);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(fireEvent.mouseDown(screen.getByTestId('confirm-overlay'))).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onOk).toHaveBeenCalledTimes(1);
  });
});

describe('FieldsMenu', () => {
  function Harness({ onChange }: { onChange: (f: typeof defaultTaskFields) => void }) {
    const [open, setOpen] = useState(false);
    return (
      <FieldsMenu
        open={open}
        onToggle={() => setOpen((o) => !o)}
        onClose={() => setOpen(false)}
        fields={{ ...defaultTaskFields }}
        onChange={onChange}
      />
    );
  }

  it('lists the fields in order and changes only the one unticked', () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    const button = screen.getByRole('button', { name: 'Choose visible fields' });
    fireEvent.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getAllByRole('checkbox').map((c) => c.parentElement?.textContent)).toEqual([
      'Project',
      'Priority',
      'Due date',
      'Subtask count',
      'Parent task',
    ]);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Due date' }));
    expect(onChange).toHaveBeenCalledWith({ ...defaultTaskFields, dueDate: false });
    fireEvent.mouseDown(screen.getByTestId('fields-backdrop'));
    expect(screen.queryByText('Show fields')).toBeNull();
  });
});
