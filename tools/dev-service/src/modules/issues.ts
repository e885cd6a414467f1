// The organisation's issue log: list with filters, log, update under a revision check, resolve,
// move between projects, attachments.

import type { DevModule } from '../app.js';
import { apiError } from '../http/errors.js';
import { ISSUE_SEVERITIES, ISSUE_STATUSES, ISSUE_TYPES, work, type IssueRecord } from '../store/work.js';
import { attachmentRoutes } from './attachments.js';
import { callerOrg } from './organizations.js';
import {
  findIssue,
  findProject,
  intParam,
  invalid,
  issueJson,
  nowIso,
  optionalEnum,
  optionalText,
  requiredText,
  requireMember,
} from './work-shared.js';

const FINAL = new Set(['RESOLVED', 'CLOSED', 'WONT_FIX']);

function listParam(value: string | null): string[] | null {
  if (value === null || value === '') return null;
  return value.split(',').map((v) => v.trim()).filter(Boolean);
}

export const issuesModule: DevModule = {
  name: 'issues',

  routes(router, app) {
    const issues = () => work(app).issues;
    const json = (i: IssueRecord) => issueJson(app, i);

    router.get('/api/issues', (ctx) => {
      const org = callerOrg(app, ctx);
      const statuses = listParam(ctx.query.get('status'));
      const severities = listParam(ctx.query.get('severity'));
      const projectId = ctx.query.get('projectId');
      const ownerId = ctx.query.get('ownerId');
      const reporterId = ctx.query.get('reporterId');
      const limit = intParam(ctx, 'limit', 500, 1, 1000);
      const list = issues()
        .list(
          (i) =>
            i.orgId === org.id &&
            (!statuses || statuses.includes(i.status)) &&
            (!severities || severities.includes(i.severity)) &&
            (!projectId || (projectId === 'none' ? i.projectId === null : i.projectId === projectId)) &&
            (!ownerId || i.ownerId === ownerId) &&
            (!reporterId || i.reporterId === reporterId),
        )
        .sort((a, b) => (a.reportedAt < b.reportedAt ? 1 : a.reportedAt > b.reportedAt ? -1 : 0));
      ctx.sendJson(200, { issues: list.slice(0, limit).map(json), total: list.length });
    });

    router.get('/api/issues/:id', (ctx) => ctx.sendJson(200, json(findIssue(app, ctx, ctx.params.id!))));

    router.post('/api/issues', (ctx) => {
      const body = ctx.jsonObject();
      const projectId = optionalText(body, 'projectId', 100) ?? null;
      if (projectId) findProject(app, ctx, projectId);
      const created = issues().insert({
        orgId: callerOrg(app, ctx).id,
        projectId: projectId || null,
        title: requiredText(body, 'title'),
        description: optionalText(body, 'description') ?? null,
        type: optionalEnum(body, 'type', ISSUE_TYPES) ?? 'OTHER',
        severity: optionalEnum(body, 'severity', ISSUE_SEVERITIES) ?? 'MEDIUM',
        status: 'OPEN',
        reportedAt: nowIso(),
        targetResolutionAt: null,
        resolvedAt: null,
        resolution: null,
        updateRevision: 1,
        reporterId: ctx.caller.userId,
        ownerId: ctx.caller.userId,
        linkedTaskId: null,
      });
      ctx.sendJson(201, json(created));
    });

    router.put('/api/issues/:id', (ctx) => {
      const issue = findIssue(app, ctx, ctx.params.id!);
      const body = ctx.jsonObject();
      const expected = body.expectedUpdateRevision;
      if (typeof expected !== 'number' || !Number.isInteger(expected)) {
        invalid('expectedUpdateRevision is required.', 'expectedUpdateRevision');
      }
      if (expected !== issue.updateRevision) {
        throw apiError(
          409,
          'REVISION_CONFLICT',
          'Someone else changed this issue in the meantime. Reload it and try again.',
          { currentRevision: issue.updateRevision },
        );
      }
      const patch: Partial<IssueRecord> = {};
      if (body.title !== undefined) patch.title = requiredText(body, 'title');
      if (body.description !== undefined) patch.description = optionalText(body, 'description') ?? null;
      const type = optionalEnum(body, 'type', ISSUE_TYPES);
      if (type) patch.type = type;
      const severity = optionalEnum(body, 'severity', ISSUE_SEVERITIES);
      if (severity) patch.severity = severity;
      const status = optionalEnum(body, 'status', ISSUE_STATUSES);
      if (status) {
        patch.status = status;
        patch.resolvedAt = FINAL.has(status) ? (issue.resolvedAt ?? nowIso()) : null;
      }
      if (body.ownerId !== undefined) {
        const ownerId = optionalText(body, 'ownerId', 100) ?? null;
        if (ownerId) requireMember(app, ctx, ownerId, 'ownerId');
        patch.ownerId = ownerId;
      }
      if (body.targetResolutionAt !== undefined) {
        patch.targetResolutionAt = optionalText(body, 'targetResolutionAt', 40) ?? null;
      }
      const updated = issues().update(issue.id, { ...patch, updateRevision: issue.updateRevision + 1 })!;
      ctx.sendJson(200, json(updated));
    });

    router.post('/api/issues/:id/resolve', (ctx) => {
      const issue = findIssue(app, ctx, ctx.params.id!);
      const body = ctx.jsonObject();
      const resolution = requiredText(body, 'resolution', 5000);
      const status = body.status === undefined ? 'RESOLVED' : body.status;
      if (status !== 'RESOLVED' && status !== 'WONT_FIX') invalid('status must be RESOLVED or WONT_FIX.', 'status');
      if (FINAL.has(issue.status)) {
        throw apiError(409, 'ISSUE_CLOSED', 'This issue is already resolved or closed.');
      }
      const updated = issues().update(issue.id, {
        status,
        resolution,
        resolvedAt: nowIso(),
        updateRevision: issue.updateRevision + 1,
      })!;
      ctx.sendJson(200, json(updated));
    });

    router.post('/api/issues/:id/move', (ctx) => {
      const issue = findIssue(app, ctx, ctx.params.id!);
      const body = ctx.jsonObject();
      if (body.projectId !== null && typeof body.projectId !== 'string') invalid('projectId must be a project id or null.', 'projectId');
      const projectId = body.projectId ? findProject(app, ctx, body.projectId).id : null;
      const updated = issues().update(issue.id, { projectId, updateRevision: issue.updateRevision + 1 })!;
      ctx.sendJson(200, json(updated));
    });

    attachmentRoutes(router, app, 'issue', '/api/issues/:id', (ctx, id) => findIssue(app, ctx, id));
  },
};
