// The records of the work API (projects, tasks, comments, attachments, issues, ideas, inbox items,
// feedback) and the tables that hold them. Modules reach the tables through `work(app)`.

import type { App } from '../app.js';
import type { Collection } from './collection.js';

export const TASK_STATUSES = ['TODO', 'IN_PROGRESS', 'REVIEW', 'DONE', 'BLOCKED'] as const;
export const TASK_PRIORITIES = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
export const PROJECT_STATUSES = ['PLANNING', 'ACTIVE', 'ON_HOLD', 'COMPLETED', 'CANCELLED'] as const;
export const ISSUE_TYPES = [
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
export const ISSUE_SEVERITIES = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
export const ISSUE_STATUSES = ['OPEN', 'INVESTIGATING', 'BLOCKED', 'RESOLVED', 'CLOSED', 'DEFERRED', 'WONT_FIX'] as const;
export const IDEA_STATUSES = ['NEW', 'EXPLORING', 'PROMOTED', 'PARKED', 'DROPPED'] as const;
export const IDEA_VISIBILITIES = ['PRIVATE', 'ORG', 'SHARED'] as const;
export const FEEDBACK_TYPES = ['BUG', 'FEATURE_REQUEST', 'IMPROVEMENT', 'GENERAL'] as const;

export interface ProjectRecord {
  id: string;
  orgId: string;
  name: string;
  status: string;
  color: string | null;
  currency: string | null;
  progress: number | null;
  startDate: string | null;
  endDate: string | null;
  description: string | null;
  ownerId: string;
  members: { userId: string; role: 'OWNER' | 'MEMBER' }[];
}

export interface TaskRecord {
  id: string;
  orgId: string;
  projectId: string;
  title: string;
  description: string | null;
  status: string;
  priority: string;
  /** YMD or null. */
  dueDate: string | null;
  progress: number;
  completedAt: string | null;
  parentId: string | null;
  sourceUrl: string | null;
  recurringRule: string | null;
  assigneeId: string | null;
  createdById: string;
  createdAt: string;
  updatedAt: string;
}

export interface CommentRecord {
  id: string;
  orgId: string;
  taskId: string | null;
  issueId: string | null;
  parentId: string | null;
  threadKind: 'AGENT' | null;
  /** HTML, as the web app's editor writes it. */
  content: string;
  authorId: string;
  createdAt: string;
}

export interface AttachmentRecord {
  id: string;
  orgId: string;
  owner: 'task' | 'issue';
  ownerId: string;
  fileName: string;
  mimeType: string;
  data: Buffer;
  uploadedById: string;
  createdAt: string;
}

export interface IssueRecord {
  id: string;
  orgId: string;
  projectId: string | null;
  title: string;
  description: string | null;
  type: string;
  severity: string;
  status: string;
  reportedAt: string;
  targetResolutionAt: string | null;
  resolvedAt: string | null;
  resolution: string | null;
  updateRevision: number;
  reporterId: string;
  ownerId: string | null;
  linkedTaskId: string | null;
}

export interface IdeaRecord {
  id: string;
  orgId: string;
  title: string;
  description: string | null;
  status: string;
  projectId: string | null;
  sourceUrl: string | null;
  visibility: string;
  debateOpenedAt: string | null;
  aiRecommendedRoute: string | null;
  aiFeedback: string | null;
  updateRevision: number;
  createdById: string;
  createdAt: string;
  updatedAt: string;
}

export interface NotificationRecord {
  id: string;
  orgId: string;
  userId: string;
  type: string;
  kind: string | null;
  title: string;
  body: string | null;
  read: boolean;
  createdAt: string;
  taskId: string | null;
  issueId: string | null;
  projectId: string | null;
}

export interface FeedbackRecord {
  id: string;
  orgId: string;
  userId: string;
  type: string;
  title: string;
  description: string;
  page: string | null;
  app: string | null;
  appVersion: string | null;
  platform: string | null;
  client: string | null;
  createdAt: string;
}

/** AI requests used per organisation and local day. */
export interface AiUsageRecord {
  id: string;
  used: number;
}

export interface WorkTables {
  projects: Collection<ProjectRecord>;
  tasks: Collection<TaskRecord>;
  comments: Collection<CommentRecord>;
  attachments: Collection<AttachmentRecord>;
  issues: Collection<IssueRecord>;
  ideas: Collection<IdeaRecord>;
  notifications: Collection<NotificationRecord>;
  feedback: Collection<FeedbackRecord>;
  aiUsage: Collection<AiUsageRecord>;
}

export function work(app: App): WorkTables {
  const s = app.store;
  return {
    projects: s.table<ProjectRecord>('projects', 'prj'),
    tasks: s.table<TaskRecord>('tasks', 'tsk'),
    comments: s.table<CommentRecord>('comments', 'cmt'),
    attachments: s.table<AttachmentRecord>('attachments', 'att'),
    issues: s.table<IssueRecord>('issues', 'iss'),
    ideas: s.table<IdeaRecord>('ideas', 'ida'),
    notifications: s.table<NotificationRecord>('notifications', 'ntf'),
    feedback: s.table<FeedbackRecord>('feedback', 'fbk'),
    aiUsage: s.table<AiUsageRecord>('ai-usage', 'ai'),
  };
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

/** The service's local calendar date, as YYYY-MM-DD. Seed dates are relative to it. */
export function localYmd(date: Date = new Date()): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The YMD `days` after `ymd` (computed in UTC, so daylight saving never shifts it). */
export function addDays(ymd: string, days: number): string {
  const [y, m, d] = ymd.split('-').map(Number) as [number, number, number];
  const date = new Date(Date.UTC(y, m - 1, d + days));
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

export function isYmd(value: unknown): value is string {
  if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [y, m, d] = value.split('-').map(Number) as [number, number, number];
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
}

/** An instant `ms` before now, as ISO text. */
export function isoAgo(ms: number): string {
  return new Date(Date.now() - ms).toISOString();
}

export const MINUTE = 60_000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;
