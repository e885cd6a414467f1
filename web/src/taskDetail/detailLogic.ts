// Pure pieces of the task detail sheet: text clean-up, the subtask counter and scroll target, the
// copy-link feedback, the date picker opener, the note a list of the detail shows when it could
// not be loaded, and which due dates can be sent. Other detail sheets reuse them.

import type { Member, Task } from '../data/taskModel';

/** Each run of CR and LF becomes one blank: titles stay on one line. */
export function oneLineText(text: string): string {
  return text.replace(/[\r\n]+/g, ' ');
}

/** " (2/5)" with the done subtasks counted; nothing when there are none. */
export function subtaskProgressLabel(subtasks: readonly Pick<Task, 'status'>[]): string {
  if (subtasks.length === 0) return '';
  const done = subtasks.filter((s) => s.status === 'DONE').length;
  return ` (${done}/${subtasks.length})`;
}

/** "ON_HOLD" reads "On hold", "IN_PROGRESS" "In progress". */
export function statusWords(value: string): string {
  const words = value.replace(/_/g, ' ').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The nearest ancestor that scrolls vertically and has more content than its box; else null. */
export function findScrollParent(element: Element | null): HTMLElement | null {
  let node = element?.parentElement ?? null;
  while (node) {
    const overflowY = getComputedStyle(node).overflowY;
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) {
      return node;
    }
    node = node.parentElement;
  }
  return null;
}

/** The scroll top that puts a section 8 px below the sticky header of its scroll box. */
export function subtaskScrollTop({
  scrollTop,
  sectionTop,
  boxTop,
  stickyHeight,
}: {
  scrollTop: number;
  sectionTop: number;
  boxTop: number;
  stickyHeight: number;
}): number {
  return Math.max(0, Math.round(scrollTop + sectionTop - boxTop - stickyHeight - 8));
}

export type CopiedState = 'ok' | 'fail' | null;

export const copiedResetMs = 1_600;
export const copyFailedResetMs = 2_600;

/** Copies the link and reports "ok" or "fail", then null again after a while. */
export async function copyLinkWithFeedback({
  link,
  copyText,
  setCopied,
  schedule = (fn, ms) => void setTimeout(fn, ms),
}: {
  link: string;
  copyText: (text: string) => Promise<void>;
  setCopied: (state: CopiedState) => void;
  schedule?: (fn: () => void, ms: number) => void;
}): Promise<void> {
  try {
    await copyText(link);
  } catch {
    setCopied('fail');
    schedule(() => setCopied(null), copyFailedResetMs);
    return;
  }
  setCopied('ok');
  schedule(() => setCopied(null), copiedResetMs);
}

/** Opens the platform's date picker of a date field, or focuses it where there is none. */
export function openDatePicker(field: HTMLInputElement | null): void {
  if (!field) return;
  try {
    if (typeof field.showPicker === 'function') field.showPicker();
    else field.focus();
  } catch {
    // A picker that refuses to open (no user gesture, hidden field) leaves the field as it is.
  }
}

/**
 * Whether a list of a detail was never loaded and cannot be while offline: its section then says
 * so, since an empty list would read as "there are none". What an earlier visit loaded is still in
 * the cache and shows as it is; a load already under way shows as loading. A load the query
 * library holds back until it believes the network is there counts as offline too.
 */
export function notLoadedOffline(
  offline: boolean,
  query: { data?: unknown; isLoading: boolean; fetchStatus?: string },
): boolean {
  return (
    (offline || query.fetchStatus === 'paused') && query.data === undefined && !query.isLoading
  );
}

/**
 * The one note a list of a detail shows besides its items: "offline" for a list never loaded
 * while offline (a load that failed before the list noticed included: offline now says why),
 * "failed" for a list whose last load failed (what an earlier load gave still shows under it),
 * else none, and the list speaks for itself (loading, empty or its items).
 */
export type ListNote = 'offline' | 'failed' | null;

export function listNote(
  offline: boolean,
  query: { data?: unknown; isLoading: boolean; isError: boolean; fetchStatus?: string },
): ListNote {
  if (notLoadedOffline(offline, query)) return 'offline';
  return query.isError ? 'failed' : null;
}

export { dueDateYears, isSendableDueDate } from '../data/dates';

/** The project's members in the service's order, then the delegable agents not among them. */
export function assignablePeople(members: readonly Member[], agents: readonly Member[]): Member[] {
  const seen = new Set(members.map((m) => m.id));
  return [...members, ...agents.filter((a) => !seen.has(a.id))];
}

/** Whether a task is worked by an agent: opened from the agents, or assigned to an agent persona. */
export function isAgentTask(
  task: Pick<Task, 'assignee'>,
  source: 'mine' | 'agent',
  people: readonly Member[],
): boolean {
  if (source === 'agent') return true;
  const id = task.assignee?.id;
  return !!id && people.some((p) => p.id === id && p.isAgentPersona);
}
