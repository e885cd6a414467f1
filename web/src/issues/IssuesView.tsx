import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import {
  defaultIssueSeverityFilter,
  defaultIssueStatusFilter,
  issuePageSize,
  issueStatusLabels,
  issueStatuses,
  severitiesHighFirst,
  severityLabels,
  type OwnerScope,
} from '../data/filters';
import type { Issue } from '../data/issueModel';
import type { RestClient } from '../data/rest/client';
import type { Project } from '../data/taskModel';
import { ProjectPicker } from '../tasks/ProjectPicker';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import { StatusFilterMenu } from '../ui/StatusFilterMenu';
import { IssueList } from './IssueList';
import {
  canLoadMoreIssues,
  issueEmptyLabel,
  issueKeys,
  issueListView,
  issuesLoadFailedText,
  loadMoreText,
  nextIssueLimit,
} from './issueListLogic';

export interface IssuesViewProps {
  client: RestClient;
  offline: boolean;
  orgId: string;
  projects: readonly Project[];
  statusFilter: string[];
  onStatusFilterChange: (next: string[]) => void;
  projectFilter: string | null;
  onProjectFilterChange: (next: string | null) => void;
  severityFilter: string[];
  onSeverityFilterChange: (next: string[]) => void;
  ownerScope: OwnerScope;
  onOwnerScopeChange: (next: OwnerScope) => void;
  myUserId: string | null;
  onOpen: (issue: Issue) => void;
  onLog: () => void;
}

/** The Issues tab's list: one load of the newest issues, filtered and searched on the page. */
export function IssuesView({
  client,
  offline,
  orgId,
  projects,
  statusFilter,
  onStatusFilterChange,
  projectFilter,
  onProjectFilterChange,
  severityFilter,
  onSeverityFilterChange,
  ownerScope,
  onOwnerScopeChange,
  myUserId,
  onOpen,
  onLog,
}: IssuesViewProps) {
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(issuePageSize);

  const query = useQuery({
    queryKey: issueKeys.list(orgId, limit),
    queryFn: () => client.listIssues(undefined, limit),
    enabled: !offline,
    staleTime: 30_000,
    refetchOnWindowFocus: true,
    placeholderData: keepPreviousData,
  });

  const loaded = query.data?.issues ?? [];
  const total = query.data?.total ?? 0;
  const view = useMemo(
    () =>
      issueListView({
        issues: query.data?.issues ?? [],
        projects,
        projectFilter,
        statusFilter,
        severityFilter,
        ownerScope,
        myUserId,
        search,
      }),
    [
      query.data,
      projects,
      projectFilter,
      statusFilter,
      severityFilter,
      ownerScope,
      myUserId,
      search,
    ],
  );

  // A stored project filter that no loaded issue has any more falls back to all projects.
  const settled = query.isSuccess && !query.isPlaceholderData;
  useEffect(() => {
    if (!settled || !projectFilter) return;
    if (!view.projectOptions.some((option) => option.id === projectFilter)) {
      onProjectFilterChange(null);
    }
  }, [settled, projectFilter, view.projectOptions, onProjectFilterChange]);

  const showControls = !!query.data && !query.isError;
  const moreLoadable = canLoadMoreIssues(loaded.length, total, limit);
  const fetchingMore = query.isFetching && query.isPlaceholderData;

  const searchSlot = showControls ? (
    <div className="flex flex-col gap-2 px-1">
      <div className="relative">
        <input
          type="search"
          value={search}
          placeholder="Search issues…"
          aria-label="Search issues"
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') setSearch('');
          }}
          className="w-full rounded-md border border-slate-200 bg-transparent px-3 py-1.5 pr-8 text-sm dark:border-slate-700"
        />
        {search ? (
          <ClearSearchButton
            onClear={() => setSearch('')}
            label="Clear issue search"
            className="right-2"
          />
        ) : null}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {view.projectOptions.length >= 2 ? (
          <ProjectPicker
            projects={view.projectOptions}
            value={projectFilter}
            onChange={onProjectFilterChange}
            allowAll
            compact
            ariaLabel="Filter issues by project"
          />
        ) : null}
        {myUserId ? (
          <div
            role="group"
            aria-label="Filter issues by owner"
            className="flex overflow-hidden rounded-md border border-slate-200 text-xs dark:border-slate-700"
          >
            {(['mine', 'all'] as const).map((scope) => (
              <button
                key={scope}
                type="button"
                aria-pressed={ownerScope === scope}
                onClick={() => onOwnerScopeChange(scope)}
                className={`px-2 py-0.5 ${
                  ownerScope === scope
                    ? 'bg-slate-200 text-slate-900 dark:bg-slate-700 dark:text-slate-100'
                    : 'text-slate-600 dark:text-slate-300'
                }`}
              >
                {scope === 'mine' ? `Mine ${view.mineCount}` : 'All'}
              </button>
            ))}
          </div>
        ) : null}
        <StatusFilterMenu
          statuses={severitiesHighFirst}
          labels={severityLabels}
          selected={severityFilter as (typeof severitiesHighFirst)[number][]}
          onChange={onSeverityFilterChange}
          counts={view.severityCounts}
          compact
          ariaLabel="Filter issues by severity"
          onReset={() => onSeverityFilterChange([...defaultIssueSeverityFilter])}
          resetLabel="All severities"
          plural="severities"
        />
        <StatusFilterMenu
          statuses={issueStatuses}
          labels={issueStatusLabels}
          selected={statusFilter as (typeof issueStatuses)[number][]}
          onChange={onStatusFilterChange}
          counts={view.statusCounts}
          compact
          ariaLabel="Filter issues by status"
          onReset={() => onStatusFilterChange([...defaultIssueStatusFilter])}
          resetLabel="Reset to open work"
        />
      </div>
    </div>
  ) : null;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-4 py-2">
      {moreLoadable && showControls ? (
        <button
          type="button"
          disabled={fetchingMore}
          onClick={() => setLimit(nextIssueLimit(limit))}
          className="w-full rounded-md border border-slate-200 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-60 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
        >
          {fetchingMore ? 'Loading…' : loadMoreText(loaded.length, total)}
        </button>
      ) : null}
      <IssueList
        issues={view.shown}
        total={query.data ? loaded.length : null}
        loading={query.isLoading}
        error={query.isError ? issuesLoadFailedText : null}
        onRetry={() => query.refetch({ cancelRefetch: false })}
        onOpen={onOpen}
        onLog={offline ? undefined : onLog}
        emptyLabel={issueEmptyLabel({
          search,
          loaded: loaded.length,
          total,
          severityFilter,
          projectFilter,
        })}
        searchSlot={searchSlot}
      />
    </div>
  );
}
