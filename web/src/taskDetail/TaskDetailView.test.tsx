import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { localYmd, relativeDueLabel } from '../data/dates';
import { makeTask } from '../data/testSupport';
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
import { recordingHost, renderInWindow } from '../test/render';
import {
  dueDateRefusedText,
  noDueDateText,
  restrictedSourceText,
  subtasksOfflineText,
  TaskDetailView,
  type TaskDetailViewProps,
} from './TaskDetailView';

function renderView(task: Task, props: Partial<TaskDetailViewProps> = {}, host = recordingHost()) {
  const onEdit = vi.fn();
  const all = {
    task,
    subtasks: [],
    onEdit,
    onToggleSubtask: vi.fn(),
    onClose: vi.fn(),
    ...props,
  };
  const result = renderInWindow(<TaskDetailView {...all} />, { shell: false, host });
  const rerender = (next: Task, more: Partial<TaskDetailViewProps> = {}) =>
    result.rerender(<TaskDetailView {...all} {...more} task={next} />);
  return { ...result, onEdit, rerender };
}

// The day the field names beside a date.
const dayOf = (ymd: string) => relativeDueLabel(ymd, localYmd());

const task = makeTask({
  id: 'tsk_1',
  title: 'Write the release notes',
  description: 'First draft',
  dueDate: '2026-12-20',
  projectId: 'prj_web',
});

describe('title', () => {
  it('an emptied title snaps back and sends nothing', async () => {
    const { onEdit } = renderView(task);
    const title = screen.getByRole('textbox', { name: 'Title' });
    await userEvent.clear(title);
    await userEvent.type(title, '   ');
    fireEvent.blur(title);
    expect(title).toHaveValue('Write the release notes');
    expect(onEdit).not.toHaveBeenCalled();
  });

  it('Enter saves the trimmed title without a line break; pasted lines join with a blank', async () => {
    const { onEdit } = renderView(task);
    const title = screen.getByRole('textbox', { name: 'Title' });
    await userEvent.clear(title);
    await userEvent.type(title, '  New title {Enter}');
    expect(title).not.toHaveFocus();
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ title: 'New title' });
    expect(title).toHaveValue('  New title ');

    await userEvent.clear(title);
    await userEvent.click(title);
    await userEvent.paste('line one\r\nline two');
    expect(title).toHaveValue('line one line two');
  });

  it('leaving an untouched title sends nothing', async () => {
    const { onEdit } = renderView(task);
    const title = screen.getByRole('textbox', { name: 'Title' });
    await userEvent.click(title);
    fireEvent.blur(title);
    expect(onEdit).not.toHaveBeenCalled();
  });
});

describe('no stale write-back', () => {
  it('fields the user is not in follow a newer version, and leaving them sends nothing', async () => {
    const { onEdit, rerender } = renderView(task);
    rerender({ ...task, title: 'Release notes v2', description: 'Edited on the web' });
    const title = screen.getByRole('textbox', { name: 'Title' });
    const description = screen.getByRole('textbox', { name: 'Description' });
    expect(title).toHaveValue('Release notes v2');
    expect(description).toHaveValue('Edited on the web');
    await userEvent.click(title);
    await userEvent.click(description);
    fireEvent.blur(description);
    expect(onEdit).not.toHaveBeenCalled();
  });

  it('a poll while the field is focused but untouched does not send the old text back', async () => {
    const { onEdit, rerender } = renderView(task);
    const description = screen.getByRole('textbox', { name: 'Description' });
    await userEvent.click(description);
    rerender({ ...task, description: 'Edited on the web' });
    fireEvent.blur(description);
    expect(onEdit).not.toHaveBeenCalled();
    expect(description).toHaveValue('Edited on the web');
  });

  it("the user's own typing survives a poll and is sent on leaving", async () => {
    const { onEdit, rerender } = renderView(task);
    const description = screen.getByRole('textbox', { name: 'Description' });
    await userEvent.click(description);
    await userEvent.type(description, ' and more');
    rerender({ ...task, description: 'Edited on the web' });
    expect(description).toHaveValue('First draft and more');
    fireEvent.blur(description);
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ description: 'First draft and more' });
  });
});

describe('description and due date', () => {
  // An empty date field's calendar opens on today: a fixed one keeps its picks from reading as
  // browsing on some day of the year.
  beforeEach(() => fixClock('2026-12-14T10:00:00Z'));

  it('sends the untrimmed text, or null when emptied', async () => {
    const { onEdit } = renderView(task);
    const description = screen.getByRole('textbox', { name: 'Description' });
    await userEvent.type(description, '  ');
    fireEvent.blur(description);
    expect(onEdit).toHaveBeenLastCalledWith({ description: 'First draft  ' });
    await userEvent.clear(description);
    fireEvent.blur(description);
    expect(onEdit).toHaveBeenLastCalledWith({ description: null });
    expect(screen.getByPlaceholderText('Add a description…')).toBe(description);
  });

  it('a date typed part by part is sent once, when the user leaves the field or presses Enter', async () => {
    const { onEdit } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    // 01/05/2027 over 12/20/2026: each whole date the parts make on the way, a year 0002 included.
    await typeKeys(date, ['2026-01-20', '2026-01-05', '0002-01-05', '0020-01-05', '0202-01-05']);
    // No day is named for a date that would not be kept.
    expect(screen.queryByText(dayOf('0202-01-05'))).not.toBeInTheDocument();
    expect(screen.queryByText(dayOf('2026-12-20'))).not.toBeInTheDocument();
    await typeKeys(date, ['2027-01-05']);
    expect(screen.getByText(dayOf('2027-01-05'))).toBeInTheDocument();
    expect(onEdit).not.toHaveBeenCalled();
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2027-01-05' });

    // Enter sends what was typed, and the field keeps the focus.
    act(() => date.focus());
    await typeKeys(date, ['2027-01-06']);
    typeKey(date, 'Enter');
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: '2027-01-06' });
    expect(date).toHaveFocus();
    // Done with: leaving sends nothing more.
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledTimes(2);
  });

  it("a day chosen in the calendar is sent at once; the field's own date is not sent", async () => {
    const { onEdit } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    await pickInCalendar(date, '2026-12-24');
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2026-12-24' });
    await pickInCalendar(date, '2026-12-20');
    expect(onEdit).toHaveBeenCalledTimes(1);
    // A field cleared by a script (no key) is a choice of no date.
    await pickInCalendar(date, '');
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: null });
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledTimes(2);
  });

  it("the calendar's month and year arrows send nothing; a day then clicked is sent once", async () => {
    const { onEdit, rerender } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    // A month on, a year on, a month back: the 20th each time.
    await browseCalendar(date, ['2027-01-20', '2028-01-20', '2027-12-20']);
    await engineReturns();
    expect(onEdit).not.toHaveBeenCalled();
    expect(date).toHaveValue('2027-12-20');
    expect(screen.getByText(dayOf('2027-12-20'))).toBeInTheDocument();
    await pickInCalendar(date, '2027-12-03');
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2027-12-03' });
    rerender({ ...task, dueDate: '2027-12-03' });
    // From the day picked, the calendar browses on, and a day of that month is picked.
    await browseCalendar(date, ['2028-01-03']);
    await pickInCalendar(date, '2028-01-31');
    act(() => date.blur());
    expect(onEdit.mock.calls).toEqual([[{ dueDate: '2027-12-03' }], [{ dueDate: '2028-01-31' }]]);
  });

  // A click on the day the calendar browsed to tells the page nothing: the browsed date is kept
  // as the field's draft, and what the user does next says whether it stands.
  it.each([
    ['the field left', (date: HTMLElement) => act(() => date.blur()), '2027-03-28'],
    ['Enter', (date: HTMLElement) => typeKey(date, 'Enter'), '2027-03-28'],
    ['Escape once more', (date: HTMLElement) => typeKey(date, 'Escape'), null],
  ] as const)(
    'browsed from the 31st, the calendar closed with Escape, then %s',
    async (_what, end, sent) => {
      const { onEdit } = renderView({ ...task, dueDate: '2027-01-31' });
      const date = screen.getByLabelText('Due date');
      act(() => date.focus());
      // February cuts the day to its last, and March keeps that.
      await browseCalendar(date, ['2027-02-28', '2027-03-28']);
      await escapeCalendar(date);
      await engineReturns();
      expect(onEdit).not.toHaveBeenCalled();
      expect(date).toHaveValue('2027-03-28');
      end(date);
      act(() => date.blur());
      await engineReturns();
      if (sent) {
        expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: sent });
      } else {
        expect(onEdit).not.toHaveBeenCalled();
        expect(date).toHaveValue('2027-01-31');
      }
    },
  );

  it("an empty field's calendar browses from today", async () => {
    const { onEdit } = renderView({ ...task, dueDate: null });
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    await browseCalendar(date, ['2027-01-14']);
    await engineReturns();
    expect(onEdit).not.toHaveBeenCalled();
    await pickInCalendar(date, '2027-01-09');
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2027-01-09' });
  });

  it('Escape while typing puts the last word back and sends nothing; the detail stays open', async () => {
    const { onEdit } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    await typeKeys(date, ['2026-01-20', '2026-01-05']);
    expect(fireEvent.keyDown(date, { key: 'Escape' })).toBe(false);
    await engineReturns();
    expect(date).toHaveValue('2026-12-20');
    expect(screen.getByText(dayOf('2026-12-20'))).toBeInTheDocument();
    act(() => date.blur());
    expect(onEdit).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('an undated field is marked empty, shows no date, and still takes and clears one', async () => {
    const undated = { ...task, dueDate: null };
    const { onEdit, rerender } = renderView(undated);
    const date = screen.getByLabelText('Due date');
    expect(date).toHaveAccessibleName('Due date');
    expect(date).toHaveValue('');
    expect(date).toHaveAttribute('data-empty');
    // Ours, over the engine's drawing, and no part of the field's name.
    expect(screen.getByText(noDueDateText)).toHaveAttribute('aria-hidden', 'true');

    const showPicker = vi.fn();
    Object.defineProperty(date, 'showPicker', { value: showPicker, configurable: true });
    act(() => date.focus());
    fireEvent.click(date);
    expect(showPicker).toHaveBeenCalledOnce();

    await pickInCalendar(date, '2026-12-24');
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: '2026-12-24' });
    rerender({ ...undated, dueDate: '2026-12-24' });
    expect(date).not.toHaveAttribute('data-empty');
    expect(screen.queryByText(noDueDateText)).not.toBeInTheDocument();
  });

  it('a dated field is not marked empty', () => {
    renderView(task);
    const date = screen.getByLabelText('Due date');
    expect(date).toHaveValue('2026-12-20');
    expect(date).not.toHaveAttribute('data-empty');
    expect(screen.queryByText(noDueDateText)).not.toBeInTheDocument();
  });

  it.each([
    ['the arrow keys on an empty field', null, '0001-01-01', false],
    ['a year typed digit by digit', null, '0202-12-24', false],
    ['one part of a date cleared', '2026-12-20', '', true],
    ['a month set on an empty field', null, '', true],
  ] as const)(
    '%s: nothing is sent, and leaving the field shows its last word and why',
    async (_what, dueDate, value, incomplete) => {
      const { onEdit } = renderView({ ...task, dueDate });
      const date = screen.getByLabelText('Due date');
      act(() => date.focus());
      typeKey(date, 'ArrowUp', value, { incomplete });
      await engineReturns();
      // No day is named for a date that will not be kept.
      expect(screen.queryByText(dayOf('0001-01-01'))).not.toBeInTheDocument();
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();

      act(() => date.blur());
      await engineReturns();
      // The same field, never one drawn anew in its place.
      expect(screen.getByLabelText('Due date')).toBe(date);
      expect(date).toHaveValue(dueDate ?? '');
      expect(date.hasAttribute('data-empty')).toBe(dueDate === null);
      expect(screen.getByRole('alert')).toHaveTextContent(dueDateRefusedText);
      expect(onEdit).not.toHaveBeenCalled();

      // The next date picked is sent, and the note goes.
      act(() => date.focus());
      await pickInCalendar(date, '2026-12-24');
      expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2026-12-24' });
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    },
  );

  it('a date emptied part by part removes the due date once the user is done with it', async () => {
    const { onEdit } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    // The first part emptied: the value reads empty; the later ones tell nothing, and the last
    // one leaves no part filled.
    typeKey(date, 'Backspace', '', { incomplete: true });
    await engineReturns();
    typeKey(date, 'Backspace', undefined, { incomplete: true });
    await engineReturns();
    expect(onEdit).not.toHaveBeenCalled();
    typeKey(date, 'Backspace', undefined, { incomplete: false });
    await engineReturns();
    expect(onEdit).not.toHaveBeenCalled();
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: null });
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('follows its last word while the user is not typing, and keeps what the user types', async () => {
    const { onEdit, rerender } = renderView(task);
    const date = screen.getByLabelText('Due date');
    rerender({ ...task, dueDate: '2026-12-22' });
    await engineReturns();
    expect(date).toHaveValue('2026-12-22');
    // A change of the date the service has not answered yet is the field's last word.
    rerender({ ...task, dueDate: '2026-12-22' }, { pendingDueDate: '2026-12-24' });
    await engineReturns();
    expect(date).toHaveValue('2026-12-24');
    expect(screen.getByText(dayOf('2026-12-24'))).toBeInTheDocument();

    act(() => date.focus());
    await typeKeys(date, ['2026-12-25']);
    // A poll while the user types does not take the typed date away.
    rerender({ ...task, dueDate: '2026-12-23' }, { pendingDueDate: '2026-12-24' });
    await engineReturns();
    expect(date).toHaveValue('2026-12-25');
    // Typed back to the date of the change not answered yet: nothing to send.
    await typeKeys(date, ['2026-12-24']);
    act(() => date.blur());
    expect(onEdit).not.toHaveBeenCalled();
    // That change failed: the field shows the service's date.
    rerender({ ...task, dueDate: '2026-12-23' }, { pendingDueDate: undefined });
    await engineReturns();
    expect(date).toHaveValue('2026-12-23');
  });

  it('is read-only offline', () => {
    renderView(task, { readOnly: true, onAddSubtask: vi.fn() });
    expect(screen.getByRole('textbox', { name: 'Title' })).toBeDisabled();
    expect(screen.getByRole('textbox', { name: 'Description' })).toBeDisabled();
    expect(screen.getByLabelText('Due date')).toBeDisabled();
    expect(screen.queryByRole('textbox', { name: 'Add a subtask' })).not.toBeInTheDocument();
  });
});

describe('source and header', () => {
  it('links a web source by its host and shows a restricted one as text', () => {
    const { rerender } = renderView({ ...task, sourceUrl: 'https://docs.example.com/a/b?c=1' });
    const link = screen.getByRole('link', { name: 'docs.example.com' });
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('title', 'https://docs.example.com/a/b?c=1');
    rerender({ ...task, sourceUrl: 'chrome://settings' });
    expect(screen.queryByRole('link')).not.toBeInTheDocument();
    expect(screen.getByText('chrome://settings')).toBeInTheDocument();
    expect(screen.getByText(restrictedSourceText)).toBeInTheDocument();
  });

  it('copies the link with feedback for 1.6 s, opens it in the browser', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const host = recordingHost();
      renderView(task, {}, host);
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Copy link' }));
        await Promise.resolve();
      });
      const url = 'https://app.example.test/projects/prj_web?view=tasks&task=tsk_1';
      expect(host.copied).toEqual([url]);
      const copied = screen.getByRole('button', { name: 'Link copied' });
      expect(copied).toHaveAttribute('title', 'Copied');
      act(() => {
        vi.advanceTimersByTime(1600);
      });
      expect(screen.getByRole('button', { name: 'Copy link' })).toHaveAttribute(
        'title',
        'Copy link',
      );
      fireEvent.click(screen.getByRole('button', { name: 'Open in Veltora' }));
      expect(host.opened).toEqual([url]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a failed copy changes nothing visible', async () => {
    renderView(task, {}, recordingHost({ failCopy: 'no clipboard' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy link' }));
      await Promise.resolve();
    });
    expect(screen.getByRole('button', { name: 'Copy link' })).toHaveAttribute('title', 'Copy link');
  });
});

describe('subtasks', () => {
  const subtasks = [
    makeTask({ id: 's1', title: 'Outline', status: 'DONE' }),
    makeTask({ id: 's2', title: 'Screenshots' }),
  ];

  it('counts, toggles, and adds with Enter', async () => {
    const onToggleSubtask = vi.fn();
    const onAddSubtask = vi.fn(() => Promise.resolve());
    renderView(task, { subtasks, onToggleSubtask, onAddSubtask });
    expect(screen.getByRole('heading', { name: 'Subtasks (1/2)' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Reopen subtask' }));
    expect(onToggleSubtask).toHaveBeenCalledWith(subtasks[0], false);
    await userEvent.click(screen.getByRole('button', { name: 'Complete subtask' }));
    expect(onToggleSubtask).toHaveBeenLastCalledWith(subtasks[1], true);

    const field = screen.getByRole('textbox', { name: 'Add a subtask' });
    await userEvent.type(field, '   {Enter}');
    expect(onAddSubtask).not.toHaveBeenCalled();
    await userEvent.type(field, ' Proofread {Enter}');
    expect(onAddSubtask).toHaveBeenCalledExactlyOnceWith('Proofread');
    expect(field).toHaveValue('');
  });

  it('keeps the text and shows the failure until the next keystroke; Escape clears', async () => {
    const onAddSubtask = vi
      .fn()
      .mockRejectedValueOnce({ message: 'Project is archived.' })
      .mockRejectedValueOnce({});
    renderView(task, { onAddSubtask });
    const field = screen.getByRole('textbox', { name: 'Add a subtask' });
    await userEvent.type(field, 'Proofread');
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Project is archived.');
    expect(field).toHaveValue('Proofread');
    await userEvent.type(field, '!');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await userEvent.type(field, '{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not add that subtask.');
    await userEvent.type(field, '{Escape}');
    expect(field).toHaveValue('');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('offline, subtasks never loaded show the section with a note; loaded ones show', () => {
    const notLoaded = renderView(task, { readOnly: true, subtasksNotLoadedOffline: true });
    expect(screen.getByRole('heading', { name: 'Subtasks' })).toBeInTheDocument();
    expect(screen.getByText(subtasksOfflineText)).toBeInTheDocument();
    notLoaded.unmount();

    renderView(task, { readOnly: true, subtasks });
    expect(screen.getByRole('heading', { name: 'Subtasks (1/2)' })).toBeInTheDocument();
    expect(screen.queryByText(subtasksOfflineText)).not.toBeInTheDocument();
  });

  it('scrolls the section below the sticky header when asked', () => {
    const box = document.createElement('div');
    box.style.overflowY = 'auto';
    Object.defineProperty(box, 'scrollHeight', { value: 2000 });
    Object.defineProperty(box, 'clientHeight', { value: 500 });
    document.body.appendChild(box);
    const rect = (top: number, height = 0) =>
      ({ top, height, bottom: top + height, left: 0, right: 0, width: 0, x: 0, y: top }) as DOMRect;
    const spy = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(function (this: HTMLElement) {
        if (this === box) return rect(50);
        if (this.dataset.testid === 'subtasks') return rect(700);
        if (this.classList.contains('sticky')) return rect(50, 44);
        return rect(0);
      });
    try {
      const container = box.appendChild(document.createElement('div'));
      const all = { task, subtasks, onEdit: vi.fn(), onToggleSubtask: vi.fn(), onClose: vi.fn() };
      const view = renderInWindow(<TaskDetailView {...all} focusSubtasks />, {
        shell: false,
        container,
      });
      // 0 + 700 - 50 - 44 - 8
      expect(box.scrollTop).toBe(598);
      box.scrollTop = 0;
      view.rerender(<TaskDetailView {...all} subtasks={[...subtasks]} focusSubtasks />);
      expect(box.scrollTop).toBe(0);
    } finally {
      spy.mockRestore();
      box.remove();
    }
  });
});
