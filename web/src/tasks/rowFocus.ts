/**
 * Hands the focus to a task's row in the list. The list draws only the rows near its view, so a
 * row scrolled away is not in the page to be focused: the mounted list takes the request, brings
 * the row into view and focuses it once it is drawn.
 */
type RowFocuser = (taskId: string) => boolean;

let focuser: RowFocuser | null = null;

/** Called by the mounted list; the returned function withdraws it. */
export function provideRowFocus(fn: RowFocuser): () => void {
  focuser = fn;
  return () => {
    if (focuser === fn) focuser = null;
  };
}

/** Brings the task's row into view and focuses it; false when no list shows that task. */
export function focusTaskRow(taskId: string): boolean {
  return focuser ? focuser(taskId) : false;
}
