// Ideas: private by default, visible to the organisation when shared; updated under a revision
// check; AI feedback; promotion into a task.

import type { App, DevModule } from '../app.js';
import type { RequestContext } from '../http/context.js';
import { apiError } from '../http/errors.js';
import { IDEA_STATUSES, IDEA_VISIBILITIES, work, type IdeaRecord } from '../store/work.js';
import { callerOrg } from './organizations.js';
import {
  findProject,
  ideaJson,
  invalid,
  notFound,
  nowIso,
  optionalEnum,
  optionalText,
  requiredText,
  spendAiRequest,
  taskJson,
} from './work-shared.js';

const FINAL = new Set(['PROMOTED', 'DROPPED']);

function visibleTo(idea: IdeaRecord, userId: string): boolean {
  return idea.createdById === userId || idea.visibility !== 'PRIVATE';
}

function findIdea(app: App, ctx: RequestContext, id: string): IdeaRecord {
  const idea = work(app).ideas.get(id);
  if (!idea || idea.orgId !== callerOrg(app, ctx).id || !visibleTo(idea, ctx.caller.userId)) notFound('Idea');
  return idea;
}

function forbidden(message: string): never {
  throw apiError(403, 'FORBIDDEN', message);
}

/** The rule-played AI critique of an idea. */
function critique(idea: IdeaRecord): { feedback: Record<string, unknown>; route: string } {
  const short = (idea.description ?? '').trim().length < 40;
  const route = idea.projectId ? 'task' : short ? 'park' : 'proposal';
  return {
    route,
    feedback: {
      critique: short
        ? `"${idea.title}" is promising but thin: say who it helps and how you would know it worked.`
        : `"${idea.title}" is concrete enough to act on; the open question is the cost of doing it now.`,
      strategicAlignment: idea.projectId ? 'Fits the goals of its project.' : undefined,
      questions: short ? ['Who asked for this?', 'What happens if we never do it?'] : ['What is the smallest first step?'],
      nextStep: route === 'task' ? 'Make it a task in its project.' : undefined,
      recommendedRoute: route,
      routeReason:
        route === 'task'
          ? 'It is small and already belongs to a project.'
          : route === 'park'
            ? 'It needs more thought before anyone spends time on it.'
            : 'It is big enough to need a business case.',
    },
  };
}

export const ideasModule: DevModule = {
  name: 'ideas',

  routes(router, app) {
    const ideas = () => work(app).ideas;
    const json = (i: IdeaRecord) => ideaJson(app, i);

    router.get('/api/ideas', (ctx) => {
      const org = callerOrg(app, ctx);
      const me = ctx.caller.userId;
      const scope = ctx.query.get('scope');
      const status = ctx.query.get('status');
      const list = ideas()
        .list((i) => i.orgId === org.id && visibleTo(i, me))
        .filter((i) => (scope === 'mine' ? i.createdById === me : scope === 'general' ? i.projectId === null : true))
        .filter((i) => !status || status.split(',').includes(i.status))
        .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
      ctx.sendJson(200, list.map(json));
    });

    router.post('/api/ideas', (ctx) => {
      const body = ctx.jsonObject();
      const projectId = optionalText(body, 'projectId', 100) || null;
      if (projectId) findProject(app, ctx, projectId);
      const now = nowIso();
      const created = ideas().insert({
        orgId: callerOrg(app, ctx).id,
        title: requiredText(body, 'title'),
        description: optionalText(body, 'description') ?? null,
        status: 'NEW',
        projectId,
        sourceUrl: optionalText(body, 'sourceUrl', 2048) ?? null,
        visibility: 'PRIVATE',
        debateOpenedAt: null,
        aiRecommendedRoute: null,
        aiFeedback: null,
        updateRevision: 1,
        createdById: ctx.caller.userId,
        createdAt: now,
        updatedAt: now,
      });
      ctx.sendJson(201, json(created));
    });

    router.get('/api/ideas/:id', (ctx) => ctx.sendJson(200, json(findIdea(app, ctx, ctx.params.id!))));

    router.put('/api/ideas/:id', (ctx) => {
      const idea = findIdea(app, ctx, ctx.params.id!);
      if (idea.createdById !== ctx.caller.userId && idea.visibility !== 'ORG') forbidden('You cannot edit this idea.');
      const body = ctx.jsonObject();
      const expected = body.expectedUpdateRevision;
      if (typeof expected !== 'number' || !Number.isInteger(expected)) {
        invalid('expectedUpdateRevision is required.', 'expectedUpdateRevision');
      }
      if (expected !== idea.updateRevision) {
        throw apiError(409, 'REVISION_CONFLICT', 'Someone else changed this idea in the meantime. Reload it and try again.', {
          currentRevision: idea.updateRevision,
        });
      }
      const patch: Partial<IdeaRecord> = {};
      if (body.title !== undefined) patch.title = requiredText(body, 'title');
      if (body.description !== undefined) patch.description = optionalText(body, 'description') ?? null;
      const status = optionalEnum(body, 'status', IDEA_STATUSES);
      if (status !== undefined) {
        if (status === 'PROMOTED') invalid('An idea is promoted through /promote.', 'status');
        if (FINAL.has(idea.status)) invalid('This idea is final and its status cannot change.', 'status');
        patch.status = status;
      }
      const visibility = optionalEnum(body, 'visibility', IDEA_VISIBILITIES);
      if (visibility !== undefined) patch.visibility = visibility;
      if (body.projectId !== undefined) {
        const projectId = optionalText(body, 'projectId', 100) || null;
        if (projectId) findProject(app, ctx, projectId);
        patch.projectId = projectId;
      }
      if (body.sourceUrl !== undefined) patch.sourceUrl = optionalText(body, 'sourceUrl', 2048) ?? null;
      const updated = ideas().update(idea.id, { ...patch, updateRevision: idea.updateRevision + 1, updatedAt: nowIso() })!;
      ctx.sendJson(200, json(updated));
    });

    router.post('/api/ideas/:id/feedback', (ctx) => {
      const idea = findIdea(app, ctx, ctx.params.id!);
      spendAiRequest(app, ctx);
      const { feedback, route } = critique(idea);
      const updated = ideas().update(idea.id, {
        aiFeedback: JSON.stringify(feedback),
        aiRecommendedRoute: route,
        updateRevision: idea.updateRevision + 1,
        updatedAt: nowIso(),
      })!;
      ctx.sendJson(200, { feedback, idea: json(updated) });
    });

    router.post('/api/ideas/:id/promote', (ctx) => {
      const idea = findIdea(app, ctx, ctx.params.id!);
      const body = ctx.jsonObject();
      if (body.target !== 'task') invalid('target must be "task".', 'target');
      if (typeof body.projectId !== 'string' || !body.projectId) invalid('projectId is required.', 'projectId');
      const project = findProject(app, ctx, body.projectId);
      if (FINAL.has(idea.status)) throw apiError(409, 'IDEA_FINAL', 'This idea was already promoted or dropped.');
      const now = nowIso();
      const task = work(app).tasks.insert({
        orgId: idea.orgId,
        projectId: project.id,
        title: idea.title,
        description: idea.description,
        status: 'TODO',
        priority: 'MEDIUM',
        dueDate: null,
        progress: 0,
        completedAt: null,
        parentId: null,
        sourceUrl: idea.sourceUrl,
        recurringRule: null,
        assigneeId: ctx.caller.userId,
        createdById: ctx.caller.userId,
        createdAt: now,
        updatedAt: now,
      });
      const updated = ideas().update(idea.id, {
        status: 'PROMOTED',
        projectId: project.id,
        updateRevision: idea.updateRevision + 1,
        updatedAt: now,
      })!;
      ctx.sendJson(200, { target: 'task', idea: json(updated), task: taskJson(app, task) });
    });

    router.delete('/api/ideas/:id', (ctx) => {
      const idea = findIdea(app, ctx, ctx.params.id!);
      if (idea.createdById !== ctx.caller.userId) forbidden('Only the person who captured an idea can delete it.');
      ideas().remove(idea.id);
      ctx.noContent();
    });
  },
};
