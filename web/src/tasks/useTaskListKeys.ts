import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Task } from '../data/taskModel';
import type { TaskListViewProps } from './taskListProps';
import { revealAddBox } from './revealAddBox';
import { createSelectionStore, type SelectionStore } from './selectionStore';
import { isTextField, stepSelection } from './taskSections';

/** A dialog lies over the page (the palette, the shortcut list, a confirmation). */
function dialogOpen(): boolean {
  return document.querySelector('[role="dialog"]') !== null;
}

/**
 * The task list's keys and its keyboard selection: "/" focuses the add box; j and k move the
 * selection through `navOrder`, x completes (or reopens) and s snoozes the selected task. The
 * task shown in the detail pane becomes the selection.
 */
export function useTaskListKeys(
  latest: { readonly current: TaskListViewProps },
  navOrder: readonly Task[],
  openTaskId: string | null,
  toggleDone: (task: Task, done: boolean) => void,
): SelectionStore {
  const [selection] = useState(createSelectionStore);
  const seenOpenTask = useRef(openTaskId);
  useLayoutEffect(() => {
    if (seenOpenTask.current === openTaskId) return;
    seenOpenTask.current = openTaskId;
    if (openTaskId) selection.set(openTaskId);
  }, [openTaskId, selection]);

  const navRef = useRef(navOrder);
  useEffect(() => {
    navRef.current = navOrder;
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === '/' && !isTextField(event.target)) {
        const input = latest.current.quickAddRef.current;
        // Never into a box the user cannot see: hidden (offline), under the detail that lies
        // over the list, or behind a dialog.
        if (input && !latest.current.coveredByDetail && !dialogOpen()) {
          event.preventDefault();
          revealAddBox(input);
        }
        return;
      }
      if (isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
      const order = navRef.current;
      if (order.length === 0) return;
      const key = event.key;
      if (key === 'j' || key === 'k') {
        event.preventDefault();
        selection.set(stepSelection(order, selection.get(), key === 'j' ? 1 : -1));
      } else if (key === 'x' || key === 's') {
        event.preventDefault();
        if (event.repeat) return;
        const task = order.find((t) => t.id === selection.get());
        if (!task) return;
        if (key === 'x') toggleDone(task, task.status !== 'DONE');
        else latest.current.tasks.snooze(task, 'tomorrow');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleDone, latest, selection]);

  return selection;
}
