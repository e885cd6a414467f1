import type { ReactNode } from 'react';
import { ageLabel } from '../data/dates';
import {
  issueSeverityColors,
  issueSeverityLabels,
  issueStatusLabels,
  type Issue,
} from '../data/issueModel';
import { FailedLine } from '../ui/FailedLine';
import { Spinner } from '../ui/Spinner';
import { issueCountText, issueMetaText } from './issueListLogic';

export interface IssueListProps {
  issues: readonly Issue[];
  /** How many were loaded; null while nothing was (no count is shown then). */
  total: number | null;
  loading: boolean;
  error: string | null;
  /** Loads the list again (offered beside the error). */
  onRetry?: () => unknown;
  onOpen: (issue: Issue) => void;
  /** Absent while offline. */
  onLog?: () => void;
  emptyLabel: string;
  searchSlot?: ReactNode;
}

export function IssueList({
  issues,
  total,
  loading,
  error,
  onRetry,
  onOpen,
  onLog,
  emptyLabel,
  searchSlot,
}: IssueListProps) {
  let body: ReactNode;
  if (loading) {
    body = (
      <div className="flex items-center gap-2 px-1 py-6 text-sm text-slate-500">
        <Spinner label="Loading" />
        Loading issues…
      </div>
    );
  } else if (error) {
    body = (
      <FailedLine
        role="alert"
        className="px-1 py-6 text-sm text-red-600 dark:text-red-400"
        text={error}
        onRetry={onRetry}
      />
    );
  } else if (issues.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-2 px-4 py-10 text-center text-sm text-slate-500">
        <svg
          viewBox="0 0 24 24"
          className="h-8 w-8 text-emerald-500"
          fill="none"
          stroke="currentColor"
          strokeWidth={2}
          aria-hidden="true"
        >
          <circle cx="12" cy="12" r="9" />
          <path d="m8 12 3 3 5-6" />
        </svg>
        <p data-testid="issues-empty">{emptyLabel}</p>
      </div>
    );
  } else {
    body = (
      <ul className="divide-y divide-slate-100 dark:divide-slate-800" aria-label="Issues">
        {issues.map((issue) => (
          <li key={issue.id}>
            <IssueRow issue={issue} onOpen={onOpen} />
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="flex flex-col gap-2" data-view="issues">
      <div className="flex items-center justify-between gap-2 px-1">
        <span className="text-xs text-slate-500" data-testid="issues-count">
          {total === null ? null : issueCountText(issues.length, total)}
        </span>
        {onLog ? (
          <button
            type="button"
            onClick={onLog}
            className="flex items-center gap-1 rounded-md bg-primary px-2.5 py-1 text-sm text-white hover:opacity-90"
          >
            <span aria-hidden="true">+</span>
            Log an issue
          </button>
        ) : null}
      </div>
      {searchSlot}
      {body}
    </div>
  );
}

function IssueRow({ issue, onOpen }: { issue: Issue; onOpen: (issue: Issue) => void }) {
  const severity = `${issueSeverityLabels[issue.severity]} severity`;
  const meta = issueMetaText(issue);
  return (
    <button
      type="button"
      onClick={() => onOpen(issue)}
      className="flex w-full items-start gap-2 px-1 py-2 text-left hover:bg-slate-50 dark:hover:bg-slate-800/60"
    >
      <span
        className="mt-1.5 inline-block h-2 w-2 shrink-0 rounded-full"
        style={{ backgroundColor: issueSeverityColors[issue.severity] }}
        title={severity}
      >
        <span className="sr-only">{severity}</span>
      </span>
      <span className="min-w-0 flex-1">
        <span className="block select-text truncate text-sm text-slate-900 dark:text-slate-100">
          {issue.title}
        </span>
        {meta ? (
          <span className="block truncate text-xs text-slate-500" title={meta}>
            {meta}
          </span>
        ) : null}
      </span>
      <span className="shrink-0 rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600 dark:bg-slate-800 dark:text-slate-300">
        {issueStatusLabels[issue.status]}
      </span>
      <span className="shrink-0 text-xs text-slate-400">{ageLabel(issue.reportedAt)}</span>
    </button>
  );
}
