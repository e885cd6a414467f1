// The organisation's problem log as the page holds it: the issue record, its vocabularies and the
// status moves the detail view offers.

import { asText, isRecord, isSet, numberOrNull, record, textOrNull } from './normalize';

export const issueTypes = [
  'OPERATIONAL',
  'TECHNICAL',
  'SCHEDULE',
  'RESOURCE',
  'BUDGET',
  'SCOPE',
  'QUALITY',
  'EXTERNAL',
  'OTHER',
] as const;
export type IssueType = (typeof issueTypes)[number];

export const issueTypeLabels: Record<IssueType, string> = {
  OPERATIONAL: 'Operational',
  TECHNICAL: 'Technical',
  SCHEDULE: 'Schedule',
  RESOURCE: 'Resource',
  BUDGET: 'Budget',
  SCOPE: 'Scope',
  QUALITY: 'Quality',
  EXTERNAL: 'External',
  OTHER: 'Other',
};

/** Lowest first; severity menus list them in this order. */
export const issueSeverities = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
export type IssueSeverity = (typeof issueSeverities)[number];

export const issueSeverityLabels: Record<IssueSeverity, string> = {
  LOW: 'Low',
  MEDIUM: 'Medium',
  HIGH: 'High',
  CRITICAL: 'Critical',
};

export const issueSeverityColors: Record<IssueSeverity, string> = {
  LOW: '#64748b',
  MEDIUM: '#d97706',
  HIGH: '#ea580c',
  CRITICAL: '#dc2626',
};

export const issueStatuses = [
  'OPEN',
  'INVESTIGATING',
  'BLOCKED',
  'RESOLVED',
  'CLOSED',
  'DEFERRED',
  'WONT_FIX',
] as const;
export type IssueStatus = (typeof issueStatuses)[number];

export const issueStatusLabels: Record<IssueStatus, string> = {
  OPEN: 'Open',
  INVESTIGATING: 'Investigating',
  BLOCKED: 'Blocked',
  RESOLVED: 'Resolved',
  CLOSED: 'Closed',
  DEFERRED: 'Deferred',
  WONT_FIX: "Won't fix",
};

const finalIssueStatuses = new Set<string>(['RESOLVED', 'CLOSED', 'WONT_FIX']);

export interface IssuePerson {
  id: string;
  name: string;
  avatar: string | null;
  isAgentPersona: boolean;
}

export interface Issue {
  id: string;
  /** Null: the issue belongs to no project ("General"). */
  projectId: string | null;
  title: string;
  description: string | null;
  type: IssueType;
  severity: IssueSeverity;
  status: IssueStatus;
  reportedAt: string;
  targetResolutionAt: string | null;
  resolvedAt: string | null;
  resolution: string | null;
  /** Sent back as `expectedUpdateRevision` with every change. */
  updateRevision: number;
  reporter: IssuePerson | null;
  owner: IssuePerson | null;
  linkedTaskId: string | null;
  linkedRiskId: string | null;
  linkedCrId: string | null;
  projectName: string | null;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value)
    ? (value as T)
    : fallback;
}

function person(value: unknown): IssuePerson | null {
  if (!isRecord(value) || typeof value.id !== 'string') return null;
  return {
    id: value.id,
    name: typeof value.name === 'string' ? value.name : '',
    avatar: textOrNull(value.avatar),
    isAgentPersona: value.isAgentPersona === true,
  };
}

export function normalizeIssue(input: unknown): Issue {
  const i = record(input);
  return {
    id: asText(i.id),
    projectId: isSet(i.projectId) ? asText(i.projectId) : null,
    title: asText(i.title),
    description: textOrNull(i.description),
    type: oneOf(i.type, issueTypes, 'OTHER'),
    severity: oneOf(i.severity, issueSeverities, 'MEDIUM'),
    status: oneOf(i.status, issueStatuses, 'OPEN'),
    reportedAt: typeof i.reportedAt === 'string' ? i.reportedAt : '',
    targetResolutionAt: textOrNull(i.targetResolutionAt),
    resolvedAt: textOrNull(i.resolvedAt),
    resolution: textOrNull(i.resolution),
    updateRevision: numberOrNull(i.updateRevision) ?? 0,
    reporter: person(i.reporter),
    owner: person(i.owner),
    linkedTaskId: textOrNull(i.linkedTaskId),
    linkedRiskId: textOrNull(i.linkedRiskId),
    linkedCrId: textOrNull(i.linkedCrId),
    projectName: textOrNull(record(i.project).name),
  };
}

const transitions: Record<string, readonly IssueStatus[]> = {
  OPEN: ['INVESTIGATING', 'RESOLVED', 'DEFERRED', 'WONT_FIX'],
  INVESTIGATING: ['BLOCKED', 'RESOLVED', 'WONT_FIX', 'DEFERRED'],
  BLOCKED: ['INVESTIGATING', 'WONT_FIX', 'DEFERRED'],
  RESOLVED: ['CLOSED', 'INVESTIGATING'],
  DEFERRED: ['OPEN', 'INVESTIGATING'],
  CLOSED: [],
  WONT_FIX: [],
};

/** The statuses the detail view offers from `status`, in order. */
export function nextIssueStatuses(status: string): IssueStatus[] {
  return Object.hasOwn(transitions, status) ? [...transitions[status]!] : [];
}

/** Moves that need a note and go through the resolve operation. */
export function needsResolution(status: string): boolean {
  return status === 'RESOLVED' || status === 'WONT_FIX';
}

/** Open unless final; a status the page does not know counts as open. */
export function isOpenIssueStatus(status: string): boolean {
  return !finalIssueStatuses.has(status);
}

export function countOpenIssues(issues: readonly { status: string }[]): number {
  return issues.filter((issue) => isOpenIssueStatus(issue.status)).length;
}

export function issueProjectLabel(issue: Pick<Issue, 'projectId' | 'projectName'>): string {
  if (issue.projectId === null) return 'General';
  return issue.projectName ?? '';
}
