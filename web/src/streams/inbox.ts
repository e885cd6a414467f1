// What the inbox makes of its items: their category and target, which of them a ping announces,
// how a ping words them, and the unread badge. Pure; never throws on odd items.

import type { CompanionNotification } from '../data/inboxModel';

export type InboxCategory = 'mention' | 'comment' | 'overdue' | 'assigned' | 'other';

export interface InboxCategoryStyle {
  category: InboxCategory;
  label: string;
  /** Utility classes of the chip in both themes, written out so the stylesheet build finds them. */
  className: string;
}

const categoryStyles: Record<InboxCategory, InboxCategoryStyle> = {
  mention: {
    category: 'mention',
    label: 'Mention',
    className: 'bg-violet-100 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300',
  },
  comment: {
    category: 'comment',
    label: 'Comment',
    className: 'bg-sky-100 text-sky-700 dark:bg-sky-500/15 dark:text-sky-300',
  },
  overdue: {
    category: 'overdue',
    label: 'Overdue',
    className: 'bg-red-100 text-red-700 dark:bg-red-500/15 dark:text-red-300',
  },
  assigned: {
    category: 'assigned',
    label: 'Assigned',
    className: 'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300',
  },
  other: {
    category: 'other',
    label: 'Update',
    className: 'bg-slate-100 text-slate-600 dark:bg-slate-500/15 dark:text-slate-300',
  },
};

/** The item's category with its chip; the kind decides before the type. */
export function inboxCategory(
  item: Pick<CompanionNotification, 'kind' | 'type'>,
): InboxCategoryStyle {
  if (item.kind === 'mention') return categoryStyles.mention;
  if (item.kind === 'comment') return categoryStyles.comment;
  if (item.type === 'TASK_OVERDUE') return categoryStyles.overdue;
  if (item.type === 'TASK_ASSIGNED') return categoryStyles.assigned;
  return categoryStyles.other;
}

/** The references an inbox item or a toast carries; absent, null and empty all mean none. */
export interface InboxRef {
  taskId?: string | null;
  issueId?: string | null;
  projectId?: string | null;
}

export type InboxTarget =
  | { kind: 'task'; taskId: string; projectId: string }
  | { kind: 'issue'; issueId: string; projectId: string | null }
  | { kind: 'project'; projectId: string }
  | { kind: 'none' };

const present = (value: string | null | undefined): value is string =>
  typeof value === 'string' && value !== '';

/** Where an item leads. A task needs its project too; without one an issue or project wins. */
export function inboxTarget(item: InboxRef): InboxTarget {
  const { taskId, issueId, projectId } = item;
  if (present(taskId) && present(projectId)) return { kind: 'task', taskId, projectId };
  if (present(issueId))
    return { kind: 'issue', issueId, projectId: present(projectId) ? projectId : null };
  if (present(projectId)) return { kind: 'project', projectId };
  return { kind: 'none' };
}

/** The unread items not seen before, and the unread ids to remember for the next check. */
export function selectNewUnread<T extends Pick<CompanionNotification, 'id' | 'read'>>(
  items: readonly T[],
  seenIds: ReadonlySet<string>,
): { toShow: T[]; nextSeenIds: Set<string> } {
  const unread = items.filter((item) => !item.read);
  return {
    toShow: unread.filter((item) => !seenIds.has(item.id)),
    nextSeenIds: new Set(unread.map((item) => item.id)),
  };
}

export const firstPingLimit = 5;

/** The unread items created after `sinceMs`, newest first, at most `limit`; none without a time. */
export function selectUnreadSince<T extends Pick<CompanionNotification, 'read' | 'createdAt'>>(
  items: readonly T[],
  sinceMs: number | null,
  limit: number = firstPingLimit,
): T[] {
  if (sinceMs === null) return [];
  return items
    .filter((item) => !item.read)
    .map((item) => ({ item, at: Date.parse(item.createdAt) }))
    .filter(({ at }) => Number.isFinite(at) && at > sinceMs)
    .sort((a, b) => b.at - a.at)
    .slice(0, Math.max(0, limit))
    .map(({ item }) => item);
}

/** A ping's title and body: the item itself when there is one, else a count. */
export function inboxToastText(items: readonly Pick<CompanionNotification, 'title' | 'body'>[]): {
  title: string;
  body: string;
} {
  const [item] = items;
  if (items.length === 1 && item) {
    return { title: item.title || 'New activity', body: item.body ?? '' };
  }
  return {
    title: `${items.length} new updates`,
    body: 'Mentions, comments and assignments on your work.',
  };
}

/** The unread count as a badge: "" for none, "20+" once the service stopped counting. */
export function unreadBadge(count: number, capped: boolean): string {
  if (!(count > 0)) return '';
  return capped ? `${count}+` : String(count);
}

/** The Inbox tab header's count text; none while the inbox was never loaded. */
export function inboxHeaderCount(unread: number | null, capped: boolean): string | null {
  if (unread === null) return null;
  return unread > 0 ? `${unreadBadge(unread, capped)} unread` : 'All read';
}
