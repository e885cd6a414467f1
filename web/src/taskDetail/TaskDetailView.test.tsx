import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { makeTask } from '../data/testSupport';
import type { Task } from '../data/taskModel';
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
  const rerender = (next: Task) => result.rerender(<TaskDetailView {...all} task={next} />);
  return { ...result, onEdit, rerender };
}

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

  it('sends a changed date, null when cleared, nothing for the same date', () => {
    const { onEdit } = renderView(task);
    const date = screen.getByLabelText('Due date');
    fireEvent.change(date, { target: { value: '2026-12-20' } });
    expect(onEdit).not.toHaveBeenCalled();
    fireEvent.change(date, { target: { value: '2026-12-24' } });
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: '2026-12-24' });
    fireEvent.change(date, { target: { value: '' } });
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: null });
  });

  it('an undated field is marked empty, shows no date, and still takes and clears one', () => {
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

    fireEvent.change(date, { target: { value: '2026-12-24' } });
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: '2026-12-24' });
    expect(date).not.toHaveAttribute('data-empty');
    expect(screen.queryByText(noDueDateText)).not.toBeInTheDocument();

    rerender({ ...undated, dueDate: '2026-12-24' });
    fireEvent.change(date, { target: { value: '' } });
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: null });
    expect(date).toHaveAttribute('data-empty');
    expect(screen.getByText(noDueDateText)).toBeInTheDocument();
  });

  it('a dated field is not marked empty', () => {
    renderView(task);
    const date = screen.getByLabelText('Due date');
    expect(date).toHaveValue('2026-12-20');
    expect(date).not.toHaveAttribute('data-empty');
    expect(screen.queryByText(noDueDateText)).not.toBeInTheDocument();
  });

  // A date field whose parts do not make a whole date yet reads empty, with bad input.
  const setBadInput = (field: HTMLElement, badInput: boolean) =>
    Object.defineProperty(field, 'validity', {
      value: { ...(field as HTMLInputElement).validity, badInput },
      configurable: true,
    });

  it.each([
    ['the arrow keys on an empty field', null, '0001-01-01', false],
    ['a year typed digit by digit', null, '0202-12-24', false],
    ['one part of a date cleared', '2026-12-20', '', true],
    ['a month set on an empty field', null, '', true],
  ] as const)(
    "%s: nothing is sent, and leaving the field shows the service's date and why",
    (_what, dueDate, value, incomplete) => {
      const { onEdit } = renderView({ ...task, dueDate });
      const date = screen.getByLabelText('Due date');
      act(() => date.focus());
      setBadInput(date, incomplete);
      fireEvent.input(date, { target: { value } });
      fireEvent.change(date, { target: { value } });
      expect(onEdit).not.toHaveBeenCalled();
      // No day is named for a date that will not be kept.
      expect(screen.queryByText('Jan 1')).not.toBeInTheDocument();
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();

      act(() => date.blur());
      const field = screen.getByLabelText('Due date');
      expect(field).toHaveValue(dueDate ?? '');
      expect(field.hasAttribute('data-empty')).toBe(dueDate === null);
      expect(screen.getByRole('alert')).toHaveTextContent(dueDateRefusedText);
      expect(onEdit).not.toHaveBeenCalled();

      // The next date picked is sent, and the note goes.
      act(() => field.focus());
      fireEvent.change(field, { target: { value: '2026-12-24' } });
      expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: '2026-12-24' });
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    },
  );

  it('a date emptied part by part is cleared once no part is left, told or found on leaving', () => {
    const { onEdit, rerender } = renderView(task);
    const date = screen.getByLabelText('Due date');
    act(() => date.focus());
    setBadInput(date, true);
    fireEvent.input(date, { target: { value: '' } });
    expect(onEdit).not.toHaveBeenCalled();
    // The last part goes: the value stays empty, and WebKit tells nothing until the field is left.
    setBadInput(date, false);
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledExactlyOnceWith({ dueDate: null });
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    // An engine that tells at once is heard once.
    rerender({ ...task, dueDate: '2026-12-22' });
    act(() => date.focus());
    setBadInput(date, true);
    fireEvent.input(date, { target: { value: '' } });
    setBadInput(date, false);
    fireEvent.input(date, { target: { value: '' } });
    act(() => date.blur());
    expect(onEdit).toHaveBeenCalledTimes(2);
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: null });
  });

  it('shows what the service holds unless the user is in the field, also after a refused change', () => {
    const { onEdit, rerender } = renderView(task);
    const date = screen.getByLabelText('Due date');
    rerender({ ...task, dueDate: '2026-12-22' });
    expect(date).toHaveValue('2026-12-22');

    act(() => date.focus());
    fireEvent.change(date, { target: { value: '2026-12-24' } });
    expect(onEdit).toHaveBeenLastCalledWith({ dueDate: '2026-12-24' });
    // A poll while the user is in the field does not take the user's date away.
    rerender({ ...task, dueDate: '2026-12-22', title: 'Polled' });
    expect(date).toHaveValue('2026-12-24');
    // The service refused the change: it still holds the old date, and the field shows it.
    act(() => date.blur());
    expect(date).toHaveValue('2026-12-22');
    // An accepted change shows once the service holds it.
    rerender({ ...task, dueDate: '2026-12-24' });
    expect(date).toHaveValue('2026-12-24');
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
