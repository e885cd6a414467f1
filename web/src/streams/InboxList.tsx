// The Inbox tab's list: one row per companion notification, in the service's order.

import { timeAgo } from '../data/dates';
import type { CompanionNotification } from '../data/inboxModel';
import { Spinner } from '../ui/Spinner';
import { inboxCategory } from './inbox';

export const defaultInboxEmptyLabel = 'No mentions, comments or assignments yet.';

export interface InboxListProps {
  notifications: readonly CompanionNotification[];
  loading: boolean;
  error: string | null;
  /** Opens the item wherever it lives; the row marks it read first. */
  onOpen?: (item: CompanionNotification) => void;
  onRead: (item: CompanionNotification) => void;
  emptyLabel?: string;
}

export function InboxList({
  notifications,
  loading,
  error,
  onOpen,
  onRead,
  emptyLabel = defaultInboxEmptyLabel,
}: InboxListProps) {
  if (loading) {
    return (
      <div className="flex items-center justify-center gap-2 py-10 text-sm text-slate-500 dark:text-slate-400">
        <Spinner label="Loading" />
        <span>Loading…</span>
      </div>
    );
  }
  if (error) {
    return <p className="px-4 py-10 text-center text-sm text-red-600 dark:text-red-400">{error}</p>;
  }
  if (notifications.length === 0) {
    return (
      <div className="flex flex-col items-center gap-3 px-4 py-12 text-center text-sm text-slate-500 dark:text-slate-400">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-slate-100 text-slate-400 dark:bg-slate-800">
          <svg
            viewBox="0 0 24 24"
            className="h-6 w-6"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.75"
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9" />
            <path d="M10.3 21a1.94 1.94 0 0 0 3.4 0" />
          </svg>
        </span>
        <p>{emptyLabel}</p>
      </div>
    );
  }
  return (
    <ul className="divide-y divide-slate-100 dark:divide-slate-800" data-testid="inbox-list">
      {notifications.map((item, index) => (
        <li key={item.id || `item-${index}`}>
          <InboxRow
            item={item}
            onClick={() => {
              onRead(item);
              onOpen?.(item);
            }}
          />
        </li>
      ))}
    </ul>
  );
}

function InboxRow({ item, onClick }: { item: CompanionNotification; onClick: () => void }) {
  const category = inboxCategory(item);
  const when = timeAgo(item.createdAt);
  return (
    <button
      type="button"
      onClick={onClick}
      data-read={item.read}
      className="flex w-full items-start gap-2 px-4 py-3 text-left hover:bg-slate-50 focus-visible:bg-slate-50 dark:hover:bg-slate-900 dark:focus-visible:bg-slate-900"
    >
      <span className="mt-[0.45rem] flex w-2 shrink-0 justify-center">
        {item.read ? null : (
          <span className="h-2 w-2 rounded-full bg-primary">
            <span className="sr-only">Unread</span>
          </span>
        )}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex min-w-0 items-center gap-2">
          <span
            className={`shrink-0 rounded px-1.5 py-px text-[0.7rem] leading-4 ${category.className}`}
          >
            {category.label}
          </span>
          <span
            className={`min-w-0 truncate text-sm ${
              item.read
                ? 'text-slate-500 dark:text-slate-400'
                : 'text-slate-900 dark:text-slate-100'
            }`}
          >
            {item.title}
          </span>
        </span>
        {item.body ? (
          <span className="mt-0.5 block truncate text-sm text-slate-600 dark:text-slate-300">
            {item.body}
          </span>
        ) : null}
        <span className="mt-0.5 flex min-w-0 items-center gap-1 text-xs text-slate-500 dark:text-slate-400">
          {item.projectName ? (
            <>
              <span className="max-w-[160px] truncate" title={item.projectName}>
                {item.projectName}
              </span>
              <span aria-hidden="true">·</span>
            </>
          ) : null}
          <span className="shrink-0">{when}</span>
        </span>
      </span>
    </button>
  );
}
