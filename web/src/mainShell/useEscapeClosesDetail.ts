import { useEffect, useRef } from 'react';
import { focusTaskRow } from '../tasks/rowFocus';
import { isTextField } from '../tasks/taskSections';

// Something open above the detail takes Escape first: a modal layer (confirmation, image viewer,
// project dialog, shortcuts, palette) or a menu or list of choices.
const OPEN_ABOVE = '[aria-modal="true"], [role="dialog"], [role="menu"], [role="listbox"]';

/**
 * Escape closes the open task detail (as a column or over the list) and puts the focus back on
 * the task's row in the list, scrolled into view. It leaves the key alone when a field has it
 * (the text fields handle Escape themselves: clearing, resetting, closing a suggestion list),
 * when a handler before it already used it, and while something else is open above the detail.
 */
export function useEscapeClosesDetail(openTaskId: string | null, close: () => void): void {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });

  useEffect(() => {
    if (openTaskId === null) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
      if (isTextField(event.target)) return;
      if (document.querySelector(OPEN_ABOVE)) return;
      event.preventDefault();
      closeRef.current();
      // Once the detail has gone (an overlay hid the list until now); the list brings a row it
      // has scrolled away back into view first. A key or a press before then (a "/" straight
      // after Escape) has moved on: the row does not take the focus from it.
      const frame = requestAnimationFrame(() => {
        stopWatching();
        if (focusTaskRow(openTaskId)) return;
        const rows = document.querySelectorAll<HTMLElement>('[data-testid="task-row"]');
        [...rows].find((row) => row.dataset.taskId === openTaskId)?.focus();
      });
      const movedOn = () => {
        cancelAnimationFrame(frame);
        stopWatching();
      };
      const stopWatching = () => {
        window.removeEventListener('keydown', movedOn, true);
        window.removeEventListener('pointerdown', movedOn, true);
      };
      window.addEventListener('keydown', movedOn, true);
      window.addEventListener('pointerdown', movedOn, true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openTaskId]);
}
