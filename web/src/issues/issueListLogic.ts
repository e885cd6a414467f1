// What the issue list shows: the filter chain with the counts of its controls, the "Load more"
// step and the empty-state sentence. Plain functions, so the chain is tested without React.

import {
  countByStatus,
  countIssuesBySeverity,
  countMyIssues,
  filterIssuesByOwner,
  filterIssuesByProject,
  filterIssuesBySeverity,
  filterIssuesByStatus,
  issueLoadCap,
  issuePageSize,
  issueProjectOptions,
  severitiesHighFirst,
  type OwnerScope,
  type ProjectOption,
} from '../data/filters';
import { issueProjectLabel, type Issue } from '../data/issueModel';

export const issuesLoadFailedText = "Couldn't load issues.";
export const issueLoadFailedText = "Couldn't load this issue.";
export const issueAttachmentsFailedText = "Couldn't load attachments.";

export const issueKeys = {
  list: (orgId: string, limit: number) => ['issues', orgId, limit] as const,
  allLists: (orgId: string) => ['issues', orgId] as const,
  one: (issueId: string) => ['issue', issueId] as const,
  comments: (issueId: string) => ['issue-comments', issueId] as const,
  attachments: (issueId: string) => ['issue-attachments', issueId] as const,
  members: (projectId: string) => ['members', projectId] as const,
};

export interface IssueListInput {
  issues: readonly Issue[];
  projects: readonly ProjectOption[];
  projectFilter: string | null;
  statusFilter: readonly string[];
  severityFilter: readonly string[];
  ownerScope: OwnerScope;
  myUserId: string | null;
  search: string;
}

export interface IssueListOutput {
  shown: Issue[];
  projectOptions: ProjectOption[];
  /** Over the project-filtered issues. */
  statusCounts: Record<string, number>;
  /** Over the project- and status-filtered issues. */
  severityCounts: Record<string, number>;
  /** Over the project-, status- and severity-filtered issues. */
  mineCount: number;
}

/** project → status → severity → owner → search; each control counts over the steps before it. */
export function issueListView(input: IssueListInput): IssueListOutput {
  const byProject = filterIssuesByProject(input.issues, input.projectFilter);
  const byStatus = filterIssuesByStatus(byProject, input.statusFilter);
  const bySeverity = filterIssuesBySeverity(byStatus, input.severityFilter);
  const byOwner = filterIssuesByOwner(bySeverity, input.ownerScope, input.myUserId);
  const q = input.search.trim().toLowerCase();
  const shown =
    q === ''
      ? byOwner
      : byOwner.filter(
          (issue) =>
            issue.title.toLowerCase().includes(q) ||
            (issue.projectName ?? '').toLowerCase().includes(q),
        );
  return {
    shown,
    projectOptions: issueProjectOptions(input.issues, input.projects),
    statusCounts: countByStatus(byProject),
    severityCounts: countIssuesBySeverity(byStatus),
    mineCount: countMyIssues(bySeverity, input.myUserId),
  };
}

export function canLoadMoreIssues(loaded: number, total: number, limit: number): boolean {
  return loaded < total && limit < issueLoadCap;
}

export function nextIssueLimit(limit: number): number {
  return Math.min(limit + issuePageSize, issueLoadCap);
}

export function loadMoreText(loaded: number, total: number): string {
  return `Load more (${loaded} of ${total})`;
}

/** Narrowed: at least one severity selected, but not all four. */
export function isSeverityNarrowed(selection: readonly string[]): boolean {
  const chosen = severitiesHighFirst.filter((s) => selection.includes(s));
  return chosen.length > 0 && chosen.length < severitiesHighFirst.length;
}

export function issueEmptyLabel({
  search,
  loaded,
  total,
  severityFilter,
  projectFilter,
}: {
  search: string;
  loaded: number;
  total: number;
  severityFilter: readonly string[];
  projectFilter: string | null;
}): string {
  const q = search.trim();
  const moreExist = loaded < total;
  const narrowed = isSeverityNarrowed(severityFilter);
  if (q !== '' && moreExist) {
    return (
      `No match for "${q}" in the ${loaded} issues loaded. ` +
      'More exist, and the lowest-severity ones are not loaded yet.'
    );
  }
  if (q !== '') return `No issues match "${q}".`;
  if (narrowed && moreExist) {
    return (
      `None of the ${loaded} issues loaded match these severities. ` +
      'More exist, and the lowest-severity ones are not loaded yet.'
    );
  }
  if (narrowed) return 'No issues with these statuses and severities.';
  if (projectFilter) return 'No issues in this project with these statuses.';
  if (loaded > 0) return 'No issues with these statuses.';
  return "No open issues, you're clear.";
}

/** The list's count: the total, or "<shown> of <total>" while filters hide some. */
export function issueCountText(shown: number, total: number): string {
  return shown === total ? String(total) : `${shown} of ${total}`;
}

/** The row's meta line: project and reporter, empty parts left out. */
export function issueMetaText(issue: Issue): string {
  return [issueProjectLabel(issue), issue.reporter?.name ?? ''].filter((p) => p !== '').join(' · ');
}

// ---- Log form

/** "<n> KB", rounded and never below 1. */
export function sizeInKb(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function attachFailureText(failedNames: readonly string[]): string {
  const what =
    failedNames.length === 1
      ? `${failedNames[0]} did not attach`
      : `${failedNames.length} pasted images did not attach`;
  return `The issue was created, but ${what}. Log issue again to retry them.`;
}

export interface IssueDraft {
  title: string;
  type: string;
  severity: string;
  projectId?: string;
  description?: string;
}

export function buildIssueDraft(fields: {
  title: string;
  type: string;
  severity: string;
  projectId: string | null;
  description: string;
}): IssueDraft {
  const draft: IssueDraft = {
    title: fields.title.trim(),
    type: fields.type,
    severity: fields.severity,
  };
  if (fields.projectId) draft.projectId = fields.projectId;
  const description = fields.description.trim();
  if (description !== '') draft.description = description;
  return draft;
}
