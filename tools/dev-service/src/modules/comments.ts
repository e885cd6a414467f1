// Comments on tasks and issues, including the agent thread ("AGENT") of a delegated task.

import type { DevModule } from '../app.js';
import { work, type CommentRecord } from '../store/work.js';
import { callerOrg } from './organizations.js';
import { commentJson, findIssue, findTask, invalid, notFound, nowIso, requiredText } from './work-shared.js';

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Plain text becomes paragraphs, as the web app's editor would store it; HTML stays. */
function storedContent(content: string): string {
  if (/^\s*<(p|div|ul|ol|blockquote|pre|h[1-6])\b/i.test(content)) return content;
  return content
    .split(/\n{2,}/)
    .map((para) => `<p>${escapeHtml(para).replace(/\n/g, '<br>')}</p>`)
    .join('');
}

export const commentsModule: DevModule = {
  name: 'comments',

  routes(router, app) {
    const comments = () => work(app).comments;

    router.get('/api/comments', (ctx) => {
      const taskId = ctx.query.get('taskId');
      const issueId = ctx.query.get('issueId');
      if (!taskId && !issueId) invalid('taskId or issueId is required.');
      const thread = ctx.query.get('threadKind');
      if (taskId) findTask(app, ctx, taskId);
      if (issueId) findIssue(app, ctx, issueId);
      const list = comments()
        .list((c) => (!taskId || c.taskId === taskId) && (!issueId || c.issueId === issueId))
        .filter((c) => !thread || (thread === 'AGENT' ? c.threadKind === 'AGENT' : c.threadKind === null))
        .sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
      ctx.sendJson(200, list.map((c) => commentJson(app, c)));
    });

    router.post('/api/comments', (ctx) => {
      const body = ctx.jsonObject();
      const content = requiredText(body, 'content', 10_000);
      const taskId = typeof body.taskId === 'string' && body.taskId ? body.taskId : null;
      const issueId = typeof body.issueId === 'string' && body.issueId ? body.issueId : null;
      if ((taskId === null) === (issueId === null)) invalid('Give exactly one of taskId and issueId.');
      if (taskId) findTask(app, ctx, taskId);
      if (issueId) findIssue(app, ctx, issueId);
      if (body.threadKind !== undefined && body.threadKind !== 'AGENT' && body.threadKind !== 'HUMAN') {
        invalid('threadKind must be AGENT or HUMAN.', 'threadKind');
      }
      let parentId: string | null = null;
      if (typeof body.parentId === 'string' && body.parentId) {
        const parent = comments().get(body.parentId);
        if (!parent || parent.taskId !== taskId || parent.issueId !== issueId) notFound('Parent comment');
        parentId = parent.id;
      }
      const created: CommentRecord = comments().insert({
        orgId: callerOrg(app, ctx).id,
        taskId,
        issueId,
        parentId,
        threadKind: body.threadKind === 'AGENT' ? 'AGENT' : null,
        content: storedContent(content),
        authorId: ctx.caller.userId,
        createdAt: nowIso(),
      });
      ctx.sendJson(201, commentJson(app, created));
    });
  },
};
