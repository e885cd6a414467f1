// What the work API's modules share: the JSON shapes of the records, lookups scoped to the
// caller's organisation, body validation and the AI request quota.

import type { App } from '../app.js';
import type { RequestContext } from '../http/context.js';
import { apiError, type JsonValue } from '../http/errors.js';
import type { User } from '../store/store.js';
import {
  localYmd,
  work,
  type AttachmentRecord,
  type CommentRecord,
  type IdeaRecord,
  type IssueRecord,
  type NotificationRecord,
  type ProjectRecord,
  type TaskRecord,
} from '../store/work.js';
import { callerOrg, userJson } from './organizations.js';

// ---- JSON shapes

export function personJson(app: App, userId: string | null): ReturnType<typeof userJson> | null {
  if (!userId) return null;
  const user = app.store.users.get(userId);
  return user ? userJson(user) : null;
}

function dueDateTime(ymd: string | null): string | null {
  // The service stores due dates as midnight UTC instants; clients keep the date part.
  return ymd ? `${ymd}T00:00:00.000Z` : null;
}

export function taskJson(app: App, t: TaskRecord): Record<string, unknown> {
  const tables = work(app);
  const project = tables.projects.get(t.projectId);
  const parent = t.parentId ? tables.tasks.get(t.parentId) : undefined;
  const children = tables.tasks.list((c) => c.parentId === t.id);
  return {
    id: t.id,
    title: t.title,
    description: t.description,
    status: t.status,
    priority: t.priority,
    dueDate: dueDateTime(t.dueDate),
    progress: t.progress,
    completedAt: t.completedAt,
    projectId: t.projectId,
    projectName: project?.name ?? null,
    project: project ? { id: project.id, name: project.name, color: project.color, status: project.status } : null,
    parentId: t.parentId,
    parentTitle: parent?.title ?? null,
    parent: parent ? { id: parent.id, title: parent.title } : null,
    hasSubtasks: children.length > 0,
    openSubtaskCount: children.filter((c) => c.status !== 'DONE').length,
    sourceUrl: t.sourceUrl,
    recurringRule: t.recurringRule,
    isRecurring: t.recurringRule !== null,
    assigneeId: t.assigneeId,
    assignee: personJson(app, t.assigneeId),
    createdById: t.createdById,
    createdAt: t.createdAt,
    updatedAt: t.updatedAt,
  };
}

export function projectJson(app: App, p: ProjectRecord): Record<string, unknown> {
  const owner = app.store.users.get(p.ownerId);
  return {
    id: p.id,
    name: p.name,
    status: p.status,
    color: p.color,
    currency: p.currency,
    progress: p.progress,
    startDate: p.startDate ? `${p.startDate}T00:00:00.000Z` : null,
    endDate: p.endDate ? `${p.endDate}T00:00:00.000Z` : null,
    description: p.description,
    ownerId: p.ownerId,
    owner: owner ? { id: owner.id, name: owner.name } : null,
    members: p.members.map((m) => ({ userId: m.userId, role: m.role, user: personJson(app, m.userId) })),
    _count: { tasks: work(app).tasks.list((t) => t.projectId === p.id).length },
  };
}

export function commentJson(app: App, c: CommentRecord): Record<string, unknown> {
  return {
    id: c.id,
    content: c.content,
    createdAt: c.createdAt,
    threadKind: c.threadKind,
    taskId: c.taskId,
    issueId: c.issueId,
    parentId: c.parentId,
    author: personJson(app, c.authorId),
  };
}

export function attachmentJson(app: App, a: AttachmentRecord): Record<string, unknown> {
  return {
    id: a.id,
    fileName: a.fileName,
    mimeType: a.mimeType,
    size: a.data.length,
    createdAt: a.createdAt,
    uploadedBy: personJson(app, a.uploadedById),
  };
}

export function issueJson(app: App, i: IssueRecord): Record<string, unknown> {
  const project = i.projectId ? work(app).projects.get(i.projectId) : undefined;
  return {
    id: i.id,
    projectId: i.projectId,
    project: project ? { id: project.id, name: project.name } : null,
    title: i.title,
    description: i.description,
    type: i.type,
    severity: i.severity,
    status: i.status,
    reportedAt: i.reportedAt,
    targetResolutionAt: i.targetResolutionAt,
    resolvedAt: i.resolvedAt,
    resolution: i.resolution,
    updateRevision: i.updateRevision,
    reporter: personJson(app, i.reporterId),
    owner: personJson(app, i.ownerId),
    linkedTaskId: i.linkedTaskId,
    linkedRiskId: null,
    linkedCrId: null,
  };
}

export function ideaJson(app: App, i: IdeaRecord): Record<string, unknown> {
  const project = i.projectId ? work(app).projects.get(i.projectId) : undefined;
  return {
    id: i.id,
    title: i.title,
    description: i.description,
    status: i.status,
    projectId: i.projectId,
    project: project ? { id: project.id, name: project.name } : null,
    sourceUrl: i.sourceUrl,
    visibility: i.visibility,
    debateOpenedAt: i.debateOpenedAt,
    aiRecommendedRoute: i.aiRecommendedRoute,
    aiFeedback: i.aiFeedback,
    updateRevision: i.updateRevision,
    createdById: i.createdById,
    createdAt: i.createdAt,
    updatedAt: i.updatedAt,
  };
}

export function notificationJson(app: App, n: NotificationRecord): Record<string, unknown> {
  const project = n.projectId ? work(app).projects.get(n.projectId) : undefined;
  return {
    id: n.id,
    type: n.type,
    kind: n.kind,
    title: n.title,
    body: n.body,
    read: n.read,
    createdAt: n.createdAt,
    taskId: n.taskId,
    issueId: n.issueId,
    projectId: n.projectId,
    projectName: project?.name ?? null,
  };
}

// ---- Lookups in the caller's organisation

export function notFound(what: string): never {
  throw apiError(404, 'NOT_FOUND', `${what} not found.`);
}

export function findProject(app: App, ctx: RequestContext, id: string): ProjectRecord {
  const project = work(app).projects.get(id);
  if (!project || project.orgId !== callerOrg(app, ctx).id) notFound('Project');
  return project;
}

export function findTask(app: App, ctx: RequestContext, id: string): TaskRecord {
  const task = work(app).tasks.get(id);
  if (!task || task.orgId !== callerOrg(app, ctx).id) notFound('Task');
  return task;
}

export function findIssue(app: App, ctx: RequestContext, id: string): IssueRecord {
  const issue = work(app).issues.get(id);
  if (!issue || issue.orgId !== callerOrg(app, ctx).id) notFound('Issue');
  return issue;
}

/** A member of the caller's organisation; 400 for anyone else. */
export function requireMember(app: App, ctx: RequestContext, userId: string, field: string): User {
  const org = callerOrg(app, ctx);
  const user = org.members.some((m) => m.userId === userId) ? app.store.users.get(userId) : undefined;
  if (!user) invalid(`${field} is not a member of this workspace.`, field);
  return user;
}

// ---- Body validation

export function invalid(message: string, field?: string): never {
  throw apiError(400, 'VALIDATION_ERROR', message, field ? { field } : {});
}

/** A required text that is not blank after trimming. */
export function requiredText(body: Record<string, unknown>, key: string, max = 500): string {
  const value = body[key];
  if (typeof value !== 'string' || value.trim() === '') invalid(`${key} is required.`, key);
  if (value.length > max) invalid(`${key} is longer than ${max} characters.`, key);
  return value.trim();
}

/** A text, null or absent (undefined). */
export function optionalText(body: Record<string, unknown>, key: string, max = 20_000): string | null | undefined {
  const value = body[key];
  if (value === undefined || value === null) return value;
  if (typeof value !== 'string') invalid(`${key} must be a text or null.`, key);
  if (value.length > max) invalid(`${key} is longer than ${max} characters.`, key);
  return value;
}

export function optionalEnum<T extends string>(
  body: Record<string, unknown>,
  key: string,
  allowed: readonly T[],
): T | undefined {
  const value = body[key];
  if (value === undefined) return undefined;
  if (typeof value !== 'string' || !(allowed as readonly string[]).includes(value)) {
    invalid(`${key} must be one of ${allowed.join(', ')}.`, key);
  }
  return value as T;
}

/** A query parameter as a whole number within bounds, or the default. */
export function intParam(ctx: RequestContext, key: string, fallback: number, min: number, max: number): number {
  const raw = ctx.query.get(key);
  if (raw === null || raw === '') return fallback;
  if (!/^\d+$/.test(raw)) invalid(`${key} must be a whole number.`, key);
  const n = Number(raw);
  if (n < min || n > max) invalid(`${key} must be from ${min} to ${max}.`, key);
  return n;
}

export function nowIso(): string {
  return new Date().toISOString();
}

// ---- AI quota

export const AI_DAILY_LIMIT = 25;

/**
 * Counts one AI request of the caller's organisation for today; answers what is left, or throws
 * 402 `aiQuotaExceeded` with a remedy once the day's requests are used up.
 */
export function spendAiRequest(app: App, ctx: RequestContext): { remainingToday: number; dailyLimit: number } {
  const key = `${callerOrg(app, ctx).id}:${localYmd()}`;
  const usage = work(app).aiUsage;
  const used = usage.get(key)?.used ?? 0;
  if (used >= AI_DAILY_LIMIT) {
    const extra: Record<string, JsonValue> = { remedy: 'Ask a workspace admin to raise the AI limit, or try again tomorrow' };
    throw apiError(402, 'aiQuotaExceeded', "You have used all of today's AI requests", extra);
  }
  if (usage.has(key)) usage.update(key, { used: used + 1 });
  else usage.insert({ id: key, used: 1 });
  return { remainingToday: AI_DAILY_LIMIT - used - 1, dailyLimit: AI_DAILY_LIMIT };
}
