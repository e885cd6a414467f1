// Tasks: the caller's list, the work they delegated to agents, project lists and subtasks,
// create/update/delete, the AI helpers (parse, focus brief, drafted reply) and attachments.

import type { App, DevModule } from '../app.js';
import type { RequestContext } from '../http/context.js';
import { isYmd, localYmd, TASK_PRIORITIES, TASK_STATUSES, work, type TaskRecord } from '../store/work.js';
import { attachmentRoutes } from './attachments.js';
import { callerOrg } from './organizations.js';
import { parseNaturalLanguage } from './parse-nl.js';
import {
  findProject,
  findTask,
  intParam,
  invalid,
  nowIso,
  optionalEnum,
  optionalText,
  requiredText,
  requireMember,
  spendAiRequest,
  taskJson,
} from './work-shared.js';

/** A due date as the API takes it: null, a YMD, or an instant whose date part counts. */
function dueDateField(body: Record<string, unknown>): string | null | undefined {
  const value = body.dueDate;
  if (value === undefined || value === null) return value;
  if (typeof value !== 'string' || !isYmd(value.slice(0, 10))) invalid('dueDate must be YYYY-MM-DD or null.', 'dueDate');
  return value.slice(0, 10);
}

function sourceUrlField(body: Record<string, unknown>): string | null | undefined {
  const value = optionalText(body, 'sourceUrl', 2048);
  if (typeof value !== 'string') return value;
  try {
    const url = new URL(value);
    if (url.protocol === 'http:' || url.protocol === 'https:') return value;
  } catch {
    // reported below
  }
  invalid('sourceUrl must be an http(s) URL.', 'sourceUrl');
}

function includeDoneSinceParam(ctx: RequestContext): string | null {
  const value = ctx.query.get('includeDoneSince');
  if (value === null || value === '') return null;
  if (!isYmd(value)) invalid('includeDoneSince must be YYYY-MM-DD.', 'includeDoneSince');
  return value;
}

/** Open tasks, and done ones completed on or after `doneSince` (none without it). */
function visibleByDone(task: TaskRecord, doneSince: string | null): boolean {
  if (task.status !== 'DONE') return true;
  if (!doneSince || !task.completedAt) return false;
  return localYmd(new Date(task.completedAt)) >= doneSince;
}

function byDueThenCreated(a: TaskRecord, b: TaskRecord): number {
  if (a.dueDate !== b.dueDate) {
    if (a.dueDate === null) return 1;
    if (b.dueDate === null) return -1;
    return a.dueDate < b.dueDate ? -1 : 1;
  }
  return a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0;
}

/** Applies a status change's side effects: done work gets its completion time, reopened loses it. */
function statusPatch(current: TaskRecord | null, status: string): Partial<TaskRecord> {
  if (status === 'DONE') {
    return { status, completedAt: current?.status === 'DONE' ? current.completedAt : nowIso() };
  }
  return { status, completedAt: null };
}

export const tasksModule: DevModule = {
  name: 'tasks',

  routes(router, app: App) {
    const tasks = () => work(app).tasks;
    const json = (t: TaskRecord) => taskJson(app, t);

    router.get('/api/tasks/mine', (ctx) => {
      const org = callerOrg(app, ctx);
      const limit = intParam(ctx, 'limit', 50, 1, 1000);
      const doneSince = includeDoneSinceParam(ctx);
      const search = (ctx.query.get('search') ?? '').trim().toLowerCase();
      const list = tasks()
        .list((t) => t.orgId === org.id && t.assigneeId === ctx.caller.userId && visibleByDone(t, doneSince))
        .filter((t) => !search || `${t.title}\n${t.description ?? ''}`.toLowerCase().includes(search))
        .sort(byDueThenCreated)
        .slice(0, limit);
      ctx.sendJson(200, list.map(json));
    });

    router.get('/api/tasks/delegated-to-agents', (ctx) => {
      const org = callerOrg(app, ctx);
      const limit = intParam(ctx, 'limit', 25, 1, 1000);
      const doneSince = includeDoneSinceParam(ctx);
      const list = tasks()
        .list(
          (t) =>
            t.orgId === org.id &&
            t.createdById === ctx.caller.userId &&
            t.assigneeId !== null &&
            app.store.users.get(t.assigneeId)?.isAgentPersona === true &&
            visibleByDone(t, doneSince),
        )
        .sort(byDueThenCreated)
        .slice(0, limit);
      ctx.sendJson(200, list.map(json));
    });

    // A project's tasks, a page at a time; with parentId, the subtasks of one task.
    router.get('/api/tasks', (ctx) => {
      const projectId = ctx.query.get('projectId');
      if (!projectId) invalid('projectId is required.', 'projectId');
      const project = findProject(app, ctx, projectId);
      const parentId = ctx.query.get('parentId');
      if (parentId) {
        const list = tasks().list((t) => t.projectId === project.id && t.parentId === parentId);
        ctx.sendJson(200, list.map(json));
        return;
      }
      const page = intParam(ctx, 'page', 1, 1, 100_000);
      const limit = intParam(ctx, 'limit', 200, 1, 500);
      const all = tasks().list((t) => t.projectId === project.id);
      const slice = all.slice((page - 1) * limit, page * limit);
      ctx.sendJson(200, { data: slice.map(json), total: all.length, page, limit });
    });

    router.get('/api/tasks/:id', (ctx) => ctx.sendJson(200, json(findTask(app, ctx, ctx.params.id!))));

    router.post('/api/tasks', (ctx) => {
      const body = ctx.jsonObject();
      const org = callerOrg(app, ctx);
      if (typeof body.projectId !== 'string' || body.projectId === '') invalid('projectId is required.', 'projectId');
      const project = findProject(app, ctx, body.projectId);
      const title = requiredText(body, 'title');
      const status = optionalEnum(body, 'status', TASK_STATUSES) ?? 'TODO';
      const priority = optionalEnum(body, 'priority', TASK_PRIORITIES) ?? 'MEDIUM';
      const parentId = optionalText(body, 'parentId', 100) ?? null;
      if (parentId !== null) {
        const parent = tasks().get(parentId);
        if (!parent || parent.projectId !== project.id) invalid('parentId must be a task of the same project.', 'parentId');
      }
      const assigneeId = optionalText(body, 'assigneeId', 100) ?? null;
      if (assigneeId !== null) requireMember(app, ctx, assigneeId, 'assigneeId');
      const now = nowIso();
      const done = statusPatch(null, status);
      const created = tasks().insert({
        orgId: org.id,
        projectId: project.id,
        title,
        description: optionalText(body, 'description') ?? null,
        priority,
        dueDate: dueDateField(body) ?? null,
        progress: status === 'DONE' ? 100 : 0,
        parentId,
        sourceUrl: sourceUrlField(body) ?? null,
        recurringRule: null,
        assigneeId,
        createdById: ctx.caller.userId,
        createdAt: now,
        updatedAt: now,
        status,
        completedAt: done.completedAt ?? null,
      });
      ctx.sendJson(201, json(created));
    });

    router.put('/api/tasks/:id', (ctx) => {
      const task = findTask(app, ctx, ctx.params.id!);
      const body = ctx.jsonObject();
      const patch: Partial<TaskRecord> = {};
      if (body.title !== undefined) patch.title = requiredText(body, 'title');
      if (body.description !== undefined) patch.description = optionalText(body, 'description') ?? null;
      const status = optionalEnum(body, 'status', TASK_STATUSES);
      if (status !== undefined) Object.assign(patch, statusPatch(task, status));
      const priority = optionalEnum(body, 'priority', TASK_PRIORITIES);
      if (priority !== undefined) patch.priority = priority;
      const dueDate = dueDateField(body);
      if (dueDate !== undefined) patch.dueDate = dueDate;
      if (body.progress !== undefined) {
        const p = body.progress;
        if (typeof p !== 'number' || !Number.isFinite(p) || p < 0 || p > 100) invalid('progress must be from 0 to 100.', 'progress');
        patch.progress = p;
      }
      if (body.assigneeId !== undefined) {
        const assigneeId = optionalText(body, 'assigneeId', 100) ?? null;
        if (assigneeId !== null) requireMember(app, ctx, assigneeId, 'assigneeId');
        patch.assigneeId = assigneeId;
      }
      if (body.projectId !== undefined) {
        if (typeof body.projectId !== 'string') invalid('projectId must be a project id.', 'projectId');
        patch.projectId = findProject(app, ctx, body.projectId).id;
      }
      const sourceUrl = sourceUrlField(body);
      if (sourceUrl !== undefined) patch.sourceUrl = sourceUrl;
      const changed = Object.keys(patch).length > 0;
      const updated = changed ? tasks().update(task.id, { ...patch, updatedAt: nowIso() })! : task;
      ctx.sendJson(200, json(updated));
    });

    router.delete('/api/tasks/:id', (ctx) => {
      const task = findTask(app, ctx, ctx.params.id!);
      const tables = work(app);
      const doomed = [task.id, ...tables.tasks.list((t) => t.parentId === task.id).map((t) => t.id)];
      for (const id of doomed) {
        tables.tasks.remove(id);
        for (const c of tables.comments.list((c) => c.taskId === id)) tables.comments.remove(c.id);
        for (const a of tables.attachments.list((a) => a.owner === 'task' && a.ownerId === id)) tables.attachments.remove(a.id);
      }
      ctx.noContent();
    });

    router.post('/api/tasks/parse-nl', (ctx) => {
      const body = ctx.jsonObject();
      const text = requiredText(body, 'text', 2000);
      const org = callerOrg(app, ctx);
      const projects = work(app).projects.list((p) => p.orgId === org.id && p.status !== 'COMPLETED' && p.status !== 'CANCELLED');
      ctx.sendJson(200, parseNaturalLanguage(text, projects, new Date()));
    });

    router.post('/api/tasks/focus-brief', (ctx) => {
      const body = ctx.jsonObject();
      if (!isYmd(body.today)) invalid('today must be YYYY-MM-DD.', 'today');
      const today = body.today;
      const projectId = body.projectId === undefined || body.projectId === null ? null : body.projectId;
      if (projectId !== null && typeof projectId !== 'string') invalid('projectId must be a project id.', 'projectId');
      const project = projectId ? findProject(app, ctx, projectId) : null;
      const quota = spendAiRequest(app, ctx);
      const org = callerOrg(app, ctx);
      const mine = tasks().list(
        (t) =>
          t.orgId === org.id &&
          t.assigneeId === ctx.caller.userId &&
          t.status !== 'DONE' &&
          (!project || t.projectId === project.id),
      );
      const overdue = mine.filter((t) => t.dueDate !== null && t.dueDate < today);
      const dueToday = mine.filter((t) => t.dueDate === today);
      const blocked = tasks().list(
        (t) =>
          t.orgId === org.id &&
          t.createdById === ctx.caller.userId &&
          t.status === 'BLOCKED' &&
          app.store.users.get(t.assigneeId ?? '')?.isAgentPersona === true,
      );
      const rank = (p: string) => TASK_PRIORITIES.length - TASK_PRIORITIES.indexOf(p as (typeof TASK_PRIORITIES)[number]);
      const first = [...overdue, ...dueToday].sort((a, b) => rank(a.priority) - rank(b.priority))[0];
      const lines: string[] = [];
      if (first) lines.push(`Start with "${first.title}"${first.dueDate && first.dueDate < today ? ': it is overdue' : ': it is due today'}.`);
      else lines.push('Nothing is overdue or due today. A good moment for deep work on what comes next.');
      if (overdue.length > 0) lines.push(`${overdue.length} overdue ${overdue.length === 1 ? 'task' : 'tasks'} waiting.`);
      if (dueToday.length > 0) lines.push(`${dueToday.length} due today.`);
      for (const t of blocked.slice(0, 2)) {
        const agent = app.store.users.get(t.assigneeId!)!;
        lines.push(`${agent.name} is blocked on "${t.title}" and needs you.`);
      }
      ctx.sendJson(200, { brief: lines.join('\n'), usedAi: true, ...quota });
    });

    router.post('/api/tasks/:id/draft-reply', (ctx) => {
      const task = findTask(app, ctx, ctx.params.id!);
      const quota = spendAiRequest(app, ctx);
      const last = work(app)
        .comments.list((c) => c.taskId === task.id && c.authorId !== ctx.caller.userId)
        .at(-1);
      const author = last ? app.store.users.get(last.authorId) : undefined;
      const greeting = author ? `Thanks, ${author.name.split(' ')[0]}!` : 'Thanks for the update!';
      const draft = `${greeting} I'll look at "${task.title}" ${task.dueDate ? `before ${task.dueDate}` : 'today'} and report back here.`;
      ctx.sendJson(200, { draft, ...quota });
    });

    attachmentRoutes(router, app, 'task', '/api/tasks/:id', (ctx, id) => findTask(app, ctx, id));
  },
};
