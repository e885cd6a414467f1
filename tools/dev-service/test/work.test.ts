// The work API: tasks, projects, comments, attachments, issues, ideas, inbox and feedback, over
// the seeded store, as the desktop client calls them.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { addDays, localYmd } from '../src/store/work.js';
import { admin, bearer, json, startServer, type TestServer } from './helpers.js';

let server: TestServer;
let origin: string;
let dev: ReturnType<typeof admin>;
const TOKEN = 'vdt_dev_token_dana';

before(async () => {
  server = await startServer();
  origin = server.origin;
  dev = admin(origin);
});
after(() => server.stop());
beforeEach(() => dev.reset());

async function api(method: string, path: string, body?: unknown, token = TOKEN): Promise<{ status: number; body: any }> {
  const res = await fetch(`${origin}/api${path}`, {
    method,
    headers: { ...bearer(token), 'X-Veltora-Client': 'desktop', ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined };
}

const today = localYmd();

/** One multipart part, framed the way the desktop client frames it. */
function multipart(fileName: string, contentType: string, bytes: Buffer, boundary = '----veltora0123456789abcdef0123456789abcdef') {
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\nContent-Type: ${contentType}\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

describe('seed', () => {
  it("fills every bucket of Dana's list relative to today", async () => {
    const { status, body } = await api('GET', `/tasks/mine?limit=200&includeDoneSince=${addDays(today, -14)}`);
    assert.equal(status, 200);
    const open = body.filter((t: any) => t.status !== 'DONE');
    const due = (t: any) => (t.dueDate ? t.dueDate.slice(0, 10) : null);
    assert.ok(open.some((t: any) => due(t) !== null && due(t) < today), 'overdue');
    assert.ok(open.some((t: any) => due(t) === today), 'today');
    assert.ok(open.some((t: any) => due(t) === addDays(today, 7)), 'this week, on its last day');
    assert.ok(open.some((t: any) => due(t) !== null && due(t) > addDays(today, 7)), 'later');
    assert.ok(open.some((t: any) => due(t) === null), 'no date');
    assert.ok(body.some((t: any) => t.status === 'DONE' && due(t) !== null && due(t) < today), 'done with a past date');
    // Done work older than the window stays out; everything listed is Dana's.
    assert.ok(!body.some((t: any) => t.title === 'Archive the old wiki'));
    assert.ok(body.every((t: any) => t.assignee?.id === 'usr_dana'));
  });

  it('leaves done tasks out without includeDoneSince and honours limit and search', async () => {
    const all = (await api('GET', '/tasks/mine')).body;
    assert.ok(all.every((t: any) => t.status !== 'DONE'));
    assert.equal((await api('GET', '/tasks/mine?limit=2')).body.length, 2);
    const found = (await api('GET', '/tasks/mine?search=INVOICE')).body;
    assert.deepEqual(found.map((t: any) => t.id), ['tsk_invoice']);
  });

  it('lists the work delegated to agents, blocked and running', async () => {
    const { body } = await api('GET', `/tasks/delegated-to-agents?limit=100&includeDoneSince=${addDays(today, -14)}`);
    const statuses = new Set(body.map((t: any) => t.status));
    for (const s of ['BLOCKED', 'IN_PROGRESS', 'DONE']) assert.ok(statuses.has(s), s);
    assert.ok(body.every((t: any) => t.assignee.isAgentPersona === true));
    assert.equal((await api('GET', '/tasks/delegated-to-agents?limit=2')).body.length, 2);
  });
});

describe('tasks', () => {
  it('pages a project of more than 200 tasks and lists subtasks of one parent', async () => {
    const first = (await api('GET', '/tasks?projectId=prj_backlog&page=1&limit=200')).body;
    assert.equal(first.data.length, 200);
    assert.equal(first.total, 230);
    const second = (await api('GET', '/tasks?projectId=prj_backlog&page=2&limit=200')).body;
    assert.equal(second.data.length, 30);
    const subtasks = (await api('GET', '/tasks?projectId=prj_mobile&parentId=tsk_sprint_demo')).body;
    assert.deepEqual(subtasks.map((t: any) => t.id).sort(), ['tsk_demo_metrics', 'tsk_demo_video']);
    assert.ok(subtasks.every((t: any) => t.parentId === 'tsk_sprint_demo' && t.parent.id === 'tsk_sprint_demo'));
    const parent = (await api('GET', '/tasks/tsk_sprint_demo')).body;
    assert.equal(parent.hasSubtasks, true);
    assert.equal(parent.openSubtaskCount, 1);
  });

  it('creates, updates, completes, reopens and deletes a task', async () => {
    const created = await api('POST', '/tasks', { projectId: 'prj_ops', title: '  Water the plants ', dueDate: today, priority: 'LOW', assigneeId: 'usr_dana' });
    assert.equal(created.status, 201);
    assert.equal(created.body.title, 'Water the plants');
    assert.equal(created.body.dueDate.slice(0, 10), today);
    const id = created.body.id;

    const done = await api('PUT', `/tasks/${id}`, { status: 'DONE', progress: 100 });
    assert.equal(done.body.status, 'DONE');
    assert.ok(typeof done.body.completedAt === 'string');
    const reopened = await api('PUT', `/tasks/${id}`, { status: 'IN_PROGRESS' });
    assert.equal(reopened.body.completedAt, null);
    const moved = await api('PUT', `/tasks/${id}`, { dueDate: null, priority: 'CRITICAL', assigneeId: null });
    assert.deepEqual([moved.body.dueDate, moved.body.priority, moved.body.assignee], [null, 'CRITICAL', null]);
    const unchanged = await api('PUT', `/tasks/${id}`, {});
    assert.equal(unchanged.status, 200);
    assert.equal(unchanged.body.updatedAt, moved.body.updatedAt);

    assert.equal((await api('DELETE', `/tasks/${id}`)).status, 204);
    assert.equal((await api('GET', `/tasks/${id}`)).status, 404);
  });

  it('refuses bad task input with 400 and a field', async () => {
    const cases: [unknown, string][] = [
      [{ title: 'x' }, 'projectId'],
      [{ projectId: 'prj_ops', title: '   ' }, 'title'],
      [{ projectId: 'prj_ops', title: 'x', dueDate: '2025-02-30' }, 'dueDate'],
      [{ projectId: 'prj_ops', title: 'x', priority: 'URGENT' }, 'priority'],
      [{ projectId: 'prj_ops', title: 'x', assigneeId: 'usr_nobody' }, 'assigneeId'],
      [{ projectId: 'prj_ops', title: 'x', sourceUrl: 'javascript:alert(1)' }, 'sourceUrl'],
      [{ projectId: 'prj_ops', title: 'x', parentId: 'tsk_sprint_demo' }, 'parentId'],
    ];
    for (const [body, field] of cases) {
      const res = await api('POST', '/tasks', body);
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.equal(res.body.code, 'VALIDATION_ERROR');
      if (field !== 'projectId') assert.equal(res.body.field, field);
    }
    assert.equal((await api('POST', '/tasks', { projectId: 'prj_nope', title: 'x' })).status, 404);
    assert.equal((await api('PUT', '/tasks/tsk_nope', {})).status, 404);
  });

  it('parses a line the way the AI would', async () => {
    const res = await api('POST', '/tasks/parse-nl', { text: 'website: fix the checkout by friday urgent - the EU cards fail' });
    assert.equal(res.status, 200);
    assert.equal(res.body.title, 'Website: fix the checkout');
    assert.equal(res.body.description, 'the EU cards fail');
    assert.equal(res.body.priority, 'CRITICAL');
    assert.equal(res.body.suggestedProjectId, 'prj_website');
    assert.ok(res.body.dueDate > today && res.body.dueDate <= addDays(today, 7));
    const plain = await api('POST', '/tasks/parse-nl', { text: 'call the bank tomorrow urgent' });
    assert.deepEqual(plain.body, { title: 'Call the bank', priority: 'CRITICAL', dueDate: addDays(today, 1) });
    assert.equal((await api('POST', '/tasks/parse-nl', { text: '' })).status, 400);
  });

  it('builds a focus brief and drafts a reply, counting the AI quota down', async () => {
    const brief = await api('POST', '/tasks/focus-brief', { today });
    assert.equal(brief.status, 200);
    assert.equal(brief.body.usedAi, true);
    assert.match(brief.body.brief, /Start with "Review the homepage copy"/);
    assert.match(brief.body.brief, /Scout is blocked/);
    assert.equal(brief.body.dailyLimit, 25);
    const scoped = await api('POST', '/tasks/focus-brief', { today, projectId: 'prj_ops' });
    assert.match(scoped.body.brief, /Start with "Send the Q3 invoice to Northwind"/);
    const reply = await api('POST', '/tasks/tsk_homepage_copy/draft-reply');
    assert.match(reply.body.draft, /^Thanks, Milo!/);
    assert.equal(reply.body.remainingToday, brief.body.remainingToday - 2);
    assert.equal((await api('POST', '/tasks/focus-brief', {})).status, 400);
  });

  it('refuses AI requests past the daily limit with a remedy', async () => {
    let last = await api('POST', '/tasks/focus-brief', { today });
    while (last.status === 200) last = await api('POST', '/tasks/tsk_venue/draft-reply');
    assert.equal(last.status, 402);
    assert.equal(last.body.code, 'aiQuotaExceeded');
    assert.equal(typeof last.body.remedy, 'string');
  });
});

describe('attachments', () => {
  it('uploads a multipart file, lists it, downloads the same bytes and deletes it', async () => {
    const bytes = Buffer.from([0, 1, 2, 0xff, 0x0d, 0x0a, 0x2d, 0x2d]);
    const { body, contentType } = multipart('report final \u00fc.bin', 'application/x-custom', bytes);
    const res = await fetch(`${origin}/api/tasks/tsk_venue/attachments`, {
      method: 'POST',
      headers: { ...bearer(TOKEN), 'Content-Type': contentType, Accept: 'application/json' },
      body,
    });
    assert.equal(res.status, 201);
    const attachment = await json(res);
    assert.equal(attachment.fileName, 'report final \u00fc.bin');
    assert.equal(attachment.mimeType, 'application/x-custom');
    assert.equal(attachment.size, bytes.length);
    assert.equal(attachment.uploadedBy.id, 'usr_dana');

    const list = (await api('GET', '/tasks/tsk_venue/attachments')).body;
    assert.deepEqual(list.map((a: any) => a.id), [attachment.id]);
    const download = await fetch(`${origin}/api/tasks/tsk_venue/attachments/${attachment.id}/download`, { headers: bearer(TOKEN) });
    assert.equal(download.status, 200);
    assert.equal(download.headers.get('content-type'), 'application/x-custom');
    assert.deepEqual(Buffer.from(await download.arrayBuffer()), bytes);
    assert.equal((await api('DELETE', `/tasks/tsk_venue/attachments/${attachment.id}`)).status, 204);
    assert.deepEqual((await api('GET', '/tasks/tsk_venue/attachments')).body, []);
  });

  it('accepts a browser-made form and the seeded issue screenshot downloads as a PNG', async () => {
    const form = new FormData();
    form.append('note', 'ignored');
    form.append('file', new Blob([new Uint8Array([9, 8, 7])], { type: 'image/png' }), 'shot.png');
    const res = await fetch(`${origin}/api/issues/iss_checkout/attachments`, { method: 'POST', headers: bearer(TOKEN), body: form });
    assert.equal(res.status, 201);
    assert.equal((await json(res)).size, 3);
    const seeded = await fetch(`${origin}/api/issues/iss_checkout/attachments/att_checkout_png/download`, { headers: bearer(TOKEN) });
    assert.equal(seeded.headers.get('content-type'), 'image/png');
    assert.deepEqual([...Buffer.from(await seeded.arrayBuffer()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  });

  it('refuses uploads that are not multipart, malformed or without a file part', async () => {
    const post = (body: Buffer | string, contentType: string) =>
      fetch(`${origin}/api/tasks/tsk_venue/attachments`, { method: 'POST', headers: { ...bearer(TOKEN), 'Content-Type': contentType }, body });
    assert.equal((await post('{}', 'application/json')).status, 415);
    assert.equal((await post('no boundary here', 'multipart/form-data; boundary=abc')).status, 400);
    const unclosed = multipart('a.txt', 'text/plain', Buffer.from('x')).body.subarray(0, 120);
    assert.equal((await post(unclosed, 'multipart/form-data; boundary=----veltora0123456789abcdef0123456789abcdef')).status, 400);
    const field = '--b\r\nContent-Disposition: form-data; name="note"\r\n\r\nhi\r\n--b--\r\n';
    const res = await post(field, 'multipart/form-data; boundary=b');
    assert.equal(res.status, 400);
    assert.equal((await json(res)).code, 'VALIDATION_ERROR');
    assert.equal((await api('GET', '/tasks/tsk_venue/attachments/att_demo_notes/download')).status, 404);
  });
});

describe('projects, agents and comments', () => {
  it('lists projects with their owners, members and counts', async () => {
    const { body } = await api('GET', '/projects');
    assert.equal(body.total, body.data.length);
    const statuses = new Set(body.data.map((p: any) => p.status));
    for (const s of ['ACTIVE', 'PLANNING', 'COMPLETED', 'ON_HOLD']) assert.ok(statuses.has(s), s);
    const website = (await api('GET', '/projects/prj_website')).body;
    assert.equal(website.ownerId, 'usr_dana');
    assert.deepEqual(website.members.map((m: any) => m.user.id), ['usr_dana', 'usr_milo', 'usr_agent_scout']);
    assert.ok(website._count.tasks > 0);
    assert.equal((await api('GET', '/projects/prj_nope')).status, 404);
  });

  it('keeps task comments, the agent thread and issue comments apart', async () => {
    const all = (await api('GET', '/comments?taskId=tsk_homepage_copy')).body;
    assert.equal(all.length, 2);
    assert.match(all[0].content, /<a href="https:\/\/docs.example.com\/copy">/);
    const agent = (await api('GET', '/comments?taskId=tsk_agent_triage&threadKind=AGENT')).body;
    assert.equal(agent.length, 1);
    assert.equal(agent[0].author.isAgentPersona, true);
    const posted = await api('POST', '/comments', { content: 'Granted <b>read</b> access.\n\nTry again.', taskId: 'tsk_agent_triage', threadKind: 'AGENT' });
    assert.equal(posted.status, 201);
    assert.equal(posted.body.content, '<p>Granted &lt;b&gt;read&lt;/b&gt; access.</p><p>Try again.</p>');
    assert.equal((await api('GET', '/comments?taskId=tsk_agent_triage&threadKind=AGENT')).body.length, 2);
    assert.equal((await api('GET', '/comments?issueId=iss_checkout')).body.length, 1);
    assert.equal((await api('GET', '/comments')).status, 400);
    assert.equal((await api('POST', '/comments', { content: 'x', taskId: 'tsk_venue', issueId: 'iss_checkout' })).status, 400);
  });
});

describe('issues', () => {
  it('lists issues newest first with filters and a total', async () => {
    const { body } = await api('GET', '/issues?limit=500');
    assert.ok(body.issues.length >= 5);
    assert.equal(body.total, body.issues.length);
    const times = body.issues.map((i: any) => i.reportedAt);
    assert.deepEqual(times, [...times].sort().reverse());
    assert.ok(body.issues.some((i: any) => i.projectId === null));
    const open = (await api('GET', '/issues?status=OPEN,INVESTIGATING&limit=1')).body;
    assert.equal(open.issues.length, 1);
    assert.equal(open.total, 2);
  });

  it('logs, updates under a revision check, resolves and moves an issue', async () => {
    const logged = await api('POST', '/issues', { title: 'Printer on fire', type: 'OPERATIONAL', severity: 'CRITICAL', projectId: null });
    assert.equal(logged.status, 201);
    const { id, updateRevision } = logged.body;
    assert.equal(logged.body.status, 'OPEN');

    const updated = await api('PUT', `/issues/${id}`, { status: 'INVESTIGATING', expectedUpdateRevision: updateRevision });
    assert.equal(updated.status, 200);
    assert.equal(updated.body.updateRevision, updateRevision + 1);

    const stale = await api('PUT', `/issues/${id}`, { title: 'Printer smoking', expectedUpdateRevision: updateRevision });
    assert.equal(stale.status, 409);
    assert.equal(stale.body.code, 'REVISION_CONFLICT');
    assert.equal(stale.body.currentRevision, updateRevision + 1);
    assert.equal((await api('GET', `/issues/${id}`)).body.title, 'Printer on fire');
    assert.equal((await api('PUT', `/issues/${id}`, { title: 'x' })).status, 400);

    const movedIssue = await api('POST', `/issues/${id}/move`, { projectId: 'prj_ops' });
    assert.equal(movedIssue.body.project.name, 'Operations');
    assert.equal((await api('POST', `/issues/${id}/resolve`, { resolution: '  ' })).status, 400);
    const resolved = await api('POST', `/issues/${id}/resolve`, { resolution: 'Extinguished', status: 'WONT_FIX' });
    assert.deepEqual([resolved.body.status, resolved.body.resolution], ['WONT_FIX', 'Extinguished']);
    assert.ok(resolved.body.resolvedAt);
    assert.equal((await api('POST', `/issues/${id}/resolve`, { resolution: 'Again' })).status, 409);
  });
});

describe('ideas', () => {
  it('shows my ideas and shared ones, never another person’s private one', async () => {
    const all = (await api('GET', '/ideas')).body;
    assert.ok(!all.some((i: any) => i.id === 'ida_milo_private'));
    assert.ok(all.some((i: any) => i.id === 'ida_team_retro'));
    const mine = (await api('GET', '/ideas?scope=mine')).body;
    assert.ok(mine.every((i: any) => i.createdById === 'usr_dana'));
    const general = (await api('GET', '/ideas?scope=general')).body;
    assert.ok(general.every((i: any) => i.projectId === null));
    assert.equal((await api('GET', '/ideas/ida_milo_private')).status, 404);
  });

  it('captures, edits under a revision check, asks for feedback, promotes and deletes', async () => {
    const created = await api('POST', '/ideas', { title: 'Standing desks', description: 'For the whole team, paid from the wellbeing budget.' });
    assert.equal(created.status, 201);
    assert.deepEqual([created.body.status, created.body.visibility, created.body.updateRevision], ['NEW', 'PRIVATE', 1]);
    const id = created.body.id;
    const edited = await api('PUT', `/ideas/${id}`, { status: 'EXPLORING', expectedUpdateRevision: 1 });
    assert.equal(edited.body.updateRevision, 2);
    assert.equal((await api('PUT', `/ideas/${id}`, { title: 'x', expectedUpdateRevision: 1 })).status, 409);

    const feedback = await api('POST', `/ideas/${id}/feedback`);
    assert.equal(feedback.status, 200);
    assert.equal(typeof feedback.body.feedback.critique, 'string');
    assert.equal(JSON.parse(feedback.body.idea.aiFeedback).recommendedRoute, feedback.body.idea.aiRecommendedRoute);

    const promoted = await api('POST', `/ideas/${id}/promote`, { target: 'task', projectId: 'prj_ops' });
    assert.equal(promoted.body.target, 'task');
    assert.equal(promoted.body.idea.status, 'PROMOTED');
    assert.equal(promoted.body.task.title, 'Standing desks');
    assert.equal((await api('POST', `/ideas/${id}/promote`, { target: 'task', projectId: 'prj_ops' })).status, 409);

    assert.equal((await api('DELETE', `/ideas/${id}`)).status, 204);
    assert.equal((await api('DELETE', '/ideas/ida_team_retro')).status, 403);
  });

  it('lets anyone edit an organisation idea but nobody else a shared one', async () => {
    const org = await api('PUT', '/ideas/ida_team_retro', { title: 'Monthly team retro (async)', expectedUpdateRevision: 1 });
    assert.equal(org.status, 200);
    const shared = (await api('GET', '/ideas')).body.find((i: any) => i.visibility === 'SHARED');
    assert.equal((await api('PUT', `/ideas/${shared.id}`, { title: 'x', expectedUpdateRevision: shared.updateRevision })).status, 403);
  });
});

describe('inbox and feedback', () => {
  it('has unread items of each kind and marks them read', async () => {
    const inbox = (await api('GET', '/notifications/companion')).body;
    const unread = inbox.notifications.filter((n: any) => !n.read);
    assert.equal(inbox.unread, unread.length);
    assert.equal(inbox.unreadCapped, false);
    const kinds = new Set(unread.map((n: any) => n.kind ?? n.type));
    for (const k of ['mention', 'comment', 'TASK_OVERDUE', 'TASK_ASSIGNED', 'ISSUE_UPDATED']) assert.ok(kinds.has(k), k);
    const times = inbox.notifications.map((n: any) => n.createdAt);
    assert.deepEqual(times, [...times].sort().reverse());

    assert.deepEqual((await api('POST', '/notifications/companion/read', {})).body, { updated: 0 });
    assert.deepEqual((await api('POST', '/notifications/companion/read', { ids: [unread[0].id, 'ntf_nope'] })).body, { updated: 1 });
    assert.deepEqual((await api('POST', '/notifications/companion/read', { all: true })).body, { updated: unread.length - 1 });
    assert.equal((await api('GET', '/notifications/companion')).body.unread, 0);
  });

  it('keeps feedback with its context for the admin surface', async () => {
    const res = await api('POST', '/feedback/companion', { type: 'BUG', title: 'Crash', description: 'On start', page: 'desktop:settings', app: 'desktop', appVersion: '0.3.31' });
    assert.equal(res.status, 201);
    assert.match(res.body.id, /^fbk_/);
    const stored = (await json(await fetch(`${origin}/__dev/feedback`))).feedback;
    assert.deepEqual(
      stored.map((f: any) => [f.type, f.title, f.page, f.client]),
      [['BUG', 'Crash', 'desktop:settings', 'desktop']],
    );
    assert.equal((await api('POST', '/feedback/companion', { type: 'PRAISE', title: 'x', description: 'y' })).status, 400);
  });
});

describe('switches on the work API', () => {
  it('answers a route with an injected status, code, text and remedy', async () => {
    await dev.switches({
      errors: [{ method: 'POST', path: '/api/tasks/focus-brief', status: 402, code: 'aiQuotaExceeded', error: 'Out of AI requests', remedy: 'Upgrade', times: 1 }],
    });
    const res = await api('POST', '/tasks/focus-brief', { today });
    assert.equal(res.status, 402);
    assert.deepEqual(res.body, { error: 'Out of AI requests', code: 'aiQuotaExceeded', remedy: 'Upgrade' });
    assert.equal((await api('POST', '/tasks/focus-brief', { today })).status, 200);
  });

  it('delays, drops and logs task requests', async () => {
    await dev.switches({
      delays: [{ method: 'GET', path: '/api/tasks/mine', ms: 300, times: 1 }],
      errors: [{ method: 'PUT', path: '/api/tasks/:id', drop: true, times: 1 }],
    });
    const started = Date.now();
    assert.equal((await api('GET', '/tasks/mine')).status, 200);
    assert.ok(Date.now() - started >= 280);
    await assert.rejects(api('PUT', '/tasks/tsk_venue', { priority: 'LOW' }));
    assert.equal((await api('PUT', '/tasks/tsk_venue', { priority: 'LOW' })).status, 200);
    const log = await dev.requests('?path=/api/tasks/*');
    assert.deepEqual(
      log.map((e: any) => [e.method, e.path, e.status, e.headers['x-veltora-client'], e.headers.authorization]),
      [
        ['GET', '/api/tasks/mine', 200, 'desktop', 'Bearer [redacted]'],
        ['PUT', '/api/tasks/tsk_venue', null, 'desktop', 'Bearer [redacted]'],
        ['PUT', '/api/tasks/tsk_venue', 200, 'desktop', 'Bearer [redacted]'],
      ],
    );
  });

  it('starts every reset from a fresh seed', async () => {
    await api('DELETE', '/tasks/tsk_venue');
    await dev.reset();
    assert.equal((await api('GET', '/tasks/tsk_venue')).status, 200);
  });
});
