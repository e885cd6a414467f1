// The REST client against the real development back end: one round trip per area of the API,
// plus the transport behaviour (time-out, dropped connection, empty answers) over real sockets.
// A back end of its own (built by the start of the shared one) is started here on a free port
// and stopped at the end.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { errorMessage } from '../src/data/apiError';
import { addDaysYmd, localYmd } from '../src/data/dates';
import { groupTasks, openTaskCount } from '../src/data/grouping';
import { replayOfflineQueue } from '../src/data/offline';
import { fetchImageAsDataUrl, fetchOrgIdentity } from '../src/data/rest/org';
import { parseWithAi } from '../src/data/parsing';
import { createRestClient, type RestClient } from '../src/data/rest/client';
import { type FetchBinary, type UploadFile } from '../src/data/rest/core';

const serviceDir = fileURLToPath(new URL('../../tools/dev-service/', import.meta.url));
const TOKEN = 'vdt_dev_token_dana';

let service: ChildProcess | null = null;
let origin = '';

async function startService(): Promise<string> {
  // Built by the configuration's start of the shared back end (`npm start` builds first), before
  // any test runs: building it again here would compete with the other workers for a minute
  // on a busy machine.
  if (!existsSync(`${serviceDir}dist/src/main.js`)) {
    throw new Error(
      'the development back end is not built: run `npm run build` in tools/dev-service',
    );
  }
  const child = spawn(process.execPath, ['dist/src/main.js', '--port', '0', '--quiet'], {
    cwd: serviceDir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  service = child;
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`the back end did not start: ${err}`)), 15_000);
    child.stderr.on('data', (d: Buffer) => (err += d.toString()));
    child.stdout.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /listening on \S+ \(127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(`http://127.0.0.1:${m[1]}`);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the back end exited with ${code}: ${err}`));
    });
  });
}

interface LoggedRequest {
  query: string;
  status: number | null;
  headers: Record<string, string>;
}

const dev = {
  post: (path: string, body?: unknown) =>
    fetch(`${origin}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }),
  reset: async () => expect((await dev.post('/__dev/reset')).status).toBe(200),
  switches: async (doc: unknown) =>
    expect((await dev.post('/__dev/switches', doc)).status).toBe(200),
  requests: async (path: string): Promise<LoggedRequest[]> => {
    const res = await fetch(`${origin}/__dev/requests?path=${encodeURIComponent(path)}`);
    return ((await res.json()) as { requests: LoggedRequest[] }).requests;
  },
};

/** What the shell's native byte download does: a GET with the bearer header, the bytes back. */
const fetchBinary: FetchBinary = async (url, accessToken) => {
  const res = await fetch(url, { headers: { Authorization: `Bearer ${accessToken}` } });
  if (!res.ok) throw `fetch_bytes: HTTP ${res.status}`;
  return new Uint8Array(await res.arrayBuffer());
};

function client(options: { timeoutMs?: number } = {}): RestClient {
  return createRestClient({
    baseUrl: `${origin}/api/`,
    getToken: () => Promise.resolve(TOKEN),
    fetchImpl: (url, init) => fetch(url, init),
    clientName: 'desktop',
    getUserId: () => Promise.resolve('usr_dana'),
    fetchBinary,
    ...options,
  });
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
  test.setTimeout(60_000);
  origin = await startService();
});

test.afterAll(async () => {
  const child = service;
  if (!child || child.exitCode !== null) return;
  await new Promise<void>((done) => {
    child.once('exit', () => done());
    child.kill('SIGTERM');
  });
});

test.beforeEach(async () => {
  await dev.reset();
});

test.describe('REST client against the development back end', () => {
  test('my tasks fill every bucket and a task goes through its life', async () => {
    const api = client();
    const today = localYmd();
    const { tasks } = await api.listMyTasks({
      limit: 200,
      includeDoneSince: addDaysYmd(today, -14),
    });
    const groups = groupTasks(tasks, today);
    for (const bucket of [
      'overdue',
      'today',
      'thisWeek',
      'later',
      'noDate',
      'completed',
    ] as const) {
      expect(groups[bucket].length, bucket).toBeGreaterThan(0);
    }
    expect(openTaskCount(groups)).toBe(tasks.filter((t) => t.status !== 'DONE').length);
    expect(tasks.every((t) => t.assignee?.id === 'usr_dana')).toBe(true);

    const created = await api.createTask({
      projectId: 'prj_ops',
      title: 'Water the plants',
      dueDate: today,
    });
    expect(created).toMatchObject({
      title: 'Water the plants',
      dueDate: today,
      assignee: { id: 'usr_dana' },
    });
    expect(await api.completeTask(created.id)).toMatchObject({ status: 'DONE', progress: 100 });
    expect((await api.reopenTask(created.id)).completedAt).toBeNull();
    expect(await api.updateTask(created.id, { priority: 'HIGH' })).toMatchObject({
      priority: 'HIGH',
    });
    expect(await api.reassignTask(created.id, 'usr_milo')).toMatchObject({
      assignee: { id: 'usr_milo' },
    });
    await expect(api.deleteTask(created.id)).resolves.toBeUndefined();
    const gone = await api.updateTask(created.id, {}).catch((e: unknown) => e);
    expect(gone).toMatchObject({ status: 404, code: 'NOT_FOUND' });
    expect(errorMessage(gone, 'save that change')).toBe(
      'That item was not found. It may have been deleted or moved.',
    );

    const unassigned = await api.createTask({
      projectId: 'prj_ops',
      title: 'Someone',
      assigneeId: null,
    });
    expect(unassigned.assignee).toBeNull();
  });

  test('delegated work, project pages, paging and subtasks', async () => {
    const api = client();
    const delegated = await api.listDelegatedToAgents({ limit: 100 });
    expect(delegated.tasks.map((t) => t.status)).toEqual(
      expect.arrayContaining(['BLOCKED', 'IN_PROGRESS']),
    );
    const page = await api.listProjectTasks('prj_backlog');
    expect(page.tasks).toHaveLength(200);
    expect(page.total).toBe(230);
    expect(await api.findProjectTask('prj_backlog', 'tsk_backlog_215')).toMatchObject({
      title: 'Support ticket #1215',
    });
    expect(await api.findProjectTask('prj_backlog', 'tsk_none')).toBeNull();
    const subtasks = await api.listSubtasks({
      projectId: 'prj_mobile',
      parentId: 'tsk_sprint_demo',
    });
    expect(subtasks.map((t) => t.parent?.id)).toEqual(['tsk_sprint_demo', 'tsk_sprint_demo']);
  });

  test('the AI helpers answer, and a quota failure carries its remedy', async () => {
    const api = client();
    const projects = (await api.listProjects()).projects;
    const parsed = await parseWithAi(
      'fix the website checkout by friday urgent - EU cards fail',
      projects,
      api,
    );
    expect(parsed).toMatchObject({ usedAi: true, aiUnavailable: null });
    expect(parsed.result).toMatchObject({
      priority: 'CRITICAL',
      description: 'EU cards fail',
      suggestedProjectId: 'prj_website',
    });
    expect((await api.focusBrief({ today: localYmd() })).usedAi).toBe(true);
    expect((await api.draftReply('tsk_homepage_copy')).draft).toMatch(/^Thanks, Milo!/);

    await dev.switches({
      errors: [
        {
          method: 'POST',
          path: '/api/tasks/*',
          status: 402,
          code: 'aiQuotaExceeded',
          error: 'Out of AI requests',
          remedy: 'Ask an admin',
        },
      ],
    });
    const quota = await api.focusBrief({ today: localYmd() }).catch((e: unknown) => e);
    expect(quota).toMatchObject({ status: 402, message: 'Out of AI requests. Ask an admin' });
    expect(errorMessage(quota, 'build your focus brief')).toBe('Out of AI requests. Ask an admin');
    const fallback = await parseWithAi('call bob tomorrow', [], api);
    expect(fallback).toMatchObject({
      usedAi: false,
      aiUnavailable: 'quota',
      result: { title: 'Call bob' },
    });
  });

  test('attachments upload as multipart, download as the same bytes and delete', async () => {
    const api = client();
    const bytes = new Uint8Array([0, 1, 2, 0xff, 0x0d, 0x0a, 0x2d, 0x2d, 0x76]);
    const areas = [
      {
        owner: 'tsk_venue',
        upload: (id: string, file: UploadFile) => api.uploadTaskAttachment(id, file),
        list: (id: string) => api.listTaskAttachments(id),
        download: (id: string, a: string) => api.downloadTaskAttachment(id, a),
        remove: (id: string, a: string) => api.deleteTaskAttachment(id, a),
      },
      {
        owner: 'iss_vendor_contract',
        upload: (id: string, file: UploadFile) => api.uploadIssueAttachment(id, file),
        list: (id: string) => api.listIssueAttachments(id),
        download: (id: string, a: string) => api.downloadIssueAttachment(id, a),
        remove: (id: string, a: string) => api.deleteIssueAttachment(id, a),
      },
    ];
    for (const { owner, upload, list, download, remove } of areas) {
      const attachment = await upload(owner, {
        fileName: 'notes "v2".bin',
        mimeType: 'application/x-notes',
        bytes,
      });
      expect(attachment).toMatchObject({
        fileName: 'notes v2.bin',
        mimeType: 'application/x-notes',
        size: bytes.length,
      });
      expect((await list(owner)).map((a) => a.id)).toContain(attachment.id);
      expect(Array.from(await download(owner, attachment.id))).toEqual(Array.from(bytes));
      await remove(owner, attachment.id);
      expect((await list(owner)).map((a) => a.id)).not.toContain(attachment.id);
    }
    await expect(api.downloadTaskAttachment('tsk_venue', 'att_nope')).rejects.toBe(
      'fetch_bytes: HTTP 404',
    );
  });

  test('projects, members, agents and the organisation identity', async () => {
    const api = client();
    const { projects, total } = await api.listProjects();
    expect(total).toBe(projects.length);
    expect(projects.find((p) => p.id === 'prj_website')).toMatchObject({
      isMine: true,
      ownerName: 'Dana Reyes',
    });
    expect(projects.find((p) => p.id === 'prj_legacy')?.status).toBe('COMPLETED');
    const members = await api.getProjectMembers('prj_website');
    expect(members.map((m) => [m.id, m.isAgentPersona])).toEqual([
      ['usr_dana', false],
      ['usr_milo', false],
      ['usr_agent_scout', true],
    ]);
    expect(await api.listOrgAgents()).toMatchObject({
      complete: true,
      agents: [{ name: 'Scout' }, { name: 'Tally' }],
    });
    await dev.switches({ errors: [{ path: '/api/organizations/current/agents', status: 503 }] });
    expect(await api.listOrgAgents()).toEqual({ agents: [], complete: false });

    const identity = await fetchOrgIdentity({
      baseUrl: `${origin}/api`,
      accessToken: TOKEN,
      fetchImpl: (u, i) => fetch(u, i),
    });
    expect(identity).toEqual({
      orgId: 'org_veltora_dev',
      orgName: 'Veltora Dev Workspace',
      userId: 'usr_dana',
      email: 'dana@veltora.example',
    });
    const logo = await fetchImageAsDataUrl('/api/organizations/org_veltora_dev/logo', {
      apiOrigin: origin,
      accessToken: TOKEN,
      fetchImpl: (u, i) => fetch(u, i),
    });
    expect(logo).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
  });

  test('comments read as text and a new one round-trips', async () => {
    const api = client();
    const comments = await api.listComments({ taskId: 'tsk_homepage_copy' });
    expect(comments[0]?.content).toBe(
      'Left notes in the copy doc (https://docs.example.com/copy). The hero line & the pricing table need another pass.',
    );
    const agent = await api.listComments({ taskId: 'tsk_agent_triage', thread: 'AGENT' });
    expect(agent[0]).toMatchObject({
      threadKind: 'AGENT',
      author: { name: 'Scout', isAgentPersona: true },
    });
    expect(agent[0]?.content).toContain('\n- Grant me read access');
    const posted = await api.createComment({
      content: 'Granted, try again.',
      taskId: 'tsk_agent_triage',
      threadKind: 'AGENT',
    });
    expect(posted).toMatchObject({
      content: 'Granted, try again.',
      threadKind: 'AGENT',
      author: { id: 'usr_dana' },
    });
  });

  test('issues: list, log, a stale revision, resolve and move', async () => {
    const api = client();
    const { issues, total } = await api.listIssues();
    expect(total).toBe(issues.length);
    expect(issues.map((i) => i.reportedAt)).toEqual(
      [...issues.map((i) => i.reportedAt)].sort().reverse(),
    );
    const logged = await api.logIssue({
      title: 'Printer on fire',
      type: 'OPERATIONAL',
      severity: 'CRITICAL',
      projectId: null,
    });
    expect(logged).toMatchObject({ status: 'OPEN', projectId: null, reporter: { id: 'usr_dana' } });
    const moved = await api.updateIssue(logged.id, {
      status: 'INVESTIGATING',
      expectedUpdateRevision: logged.updateRevision,
    });
    const stale = await api
      .updateIssue(logged.id, {
        title: 'Printer smoking',
        expectedUpdateRevision: logged.updateRevision,
      })
      .catch((e: unknown) => e);
    expect(stale).toMatchObject({ status: 409, code: 'REVISION_CONFLICT' });
    expect(errorMessage(stale, 'update the issue')).toMatch(/changed this issue/);
    expect((await api.moveIssueToProject(moved.id, 'prj_ops')).projectName).toBe('Operations');
    expect(await api.resolveIssue(moved.id, { resolution: 'Put out' })).toMatchObject({
      status: 'RESOLVED',
      resolution: 'Put out',
    });
    expect((await api.getIssue(moved.id)).status).toBe('RESOLVED');
  });

  test('ideas: capture, edit, feedback, promote and delete', async () => {
    const api = client();
    const mine = await api.listIdeas({ scope: 'mine' });
    expect(mine.length).toBeGreaterThan(0);
    expect((await api.listIdeas()).some((i) => i.visibility === 'ORG')).toBe(true);
    const idea = await api.createIdea({
      title: 'Standing desks',
      description: '',
      projectId: 'prj_ops',
    });
    expect(idea).toMatchObject({ status: 'NEW', visibility: 'PRIVATE', projectName: 'Operations' });
    const edited = await api.updateIdea(idea.id, {
      status: 'EXPLORING',
      expectedUpdateRevision: idea.updateRevision,
    });
    const { feedback, idea: withFeedback } = await api.ideaFeedback(edited.id);
    expect(feedback).toMatchObject({ recommendedRoute: 'task' });
    expect(withFeedback.recommendedRoute).toBe('task');
    const promoted = await api.promoteIdea(idea.id, { target: 'task', projectId: 'prj_ops' });
    expect(promoted).toMatchObject({ target: 'task', idea: { status: 'PROMOTED' } });
    await api.deleteIdea(idea.id);
    await expect(api.getIdea(idea.id)).rejects.toMatchObject({ status: 404 });
  });

  test('the inbox lists unread items and marks them read; feedback arrives cut to size', async () => {
    const api = client();
    const inbox = await api.listCompanionNotifications();
    expect(inbox.unread).toBe(inbox.notifications.filter((n) => !n.read).length);
    expect(inbox.notifications.some((n) => n.kind === 'mention' && n.taskId && n.projectId)).toBe(
      true,
    );
    const first = inbox.notifications.find((n) => !n.read)!;
    expect(await api.markCompanionNotificationsRead({ ids: [first.id] })).toEqual({ updated: 1 });
    expect(await api.markCompanionNotificationsRead({ all: true })).toEqual({
      updated: inbox.unread - 1,
    });
    expect((await api.listCompanionNotifications()).unread).toBe(0);

    const sent = await api.submitFeedback({
      type: 'BUG',
      title: '  It crashed  ',
      description: ' On start. ',
      page: 'p'.repeat(600),
      app: 'desktop',
      appVersion: '0.3.31',
    });
    expect(sent.id).toMatch(/^fbk_/);
    const stored = (
      (await (await fetch(`${origin}/__dev/feedback`)).json()) as {
        feedback: Record<string, unknown>[];
      }
    ).feedback;
    expect(stored).toMatchObject([
      { title: 'It crashed', description: 'On start.', page: 'p'.repeat(500), client: 'desktop' },
    ]);
  });

  test('queued offline changes replay: a deleted task is dropped, the rest is sent', async () => {
    const api = client();
    const result = await replayOfflineQueue(
      [
        { taskId: 'tsk_gone', kind: 'status', value: 'DONE', at: 1 },
        { taskId: 'tsk_venue', kind: 'priority', value: 'HIGH', at: 2 },
        { taskId: 'tsk_venue', kind: 'dueDate', value: null, at: 3 },
      ],
      api,
    );
    expect(result).toMatchObject({
      stoppedOffline: false,
      pending: [],
      dropped: [{ taskId: 'tsk_gone' }],
    });
    expect(result.done).toHaveLength(2);
    const venue = (await api.listMyTasks({ limit: 200 })).tasks.find((t) => t.id === 'tsk_venue');
    expect(venue).toMatchObject({ priority: 'HIGH', dueDate: null });
  });

  test('transport: headers, time-out, a dropped connection and empty answers', async () => {
    const api = client();
    await api.listMyTasks();
    const logged = (await dev.requests('/api/tasks/mine'))[0]!;
    expect(logged).toMatchObject({ query: 'limit=50', status: 200 });
    expect(logged.headers).toMatchObject({
      'x-veltora-client': 'desktop',
      authorization: 'Bearer [redacted]',
    });
    // (The client sends no Accept; this runner's fetch adds its own "*/*".)
    expect(logged.headers).not.toHaveProperty('content-type');

    await dev.switches({ delays: [{ method: 'GET', path: '/api/projects', ms: 1_500, times: 1 }] });
    const slow = await client({ timeoutMs: 200 })
      .listProjects()
      .catch((e: unknown) => e);
    expect(slow).toEqual({
      status: 0,
      code: 'TIMEOUT',
      message: 'The request timed out. Please check your connection and try again.',
    });

    await dev.switches({
      delays: null,
      errors: [{ method: 'GET', path: '/api/ideas', drop: true, times: 1 }],
    });
    const dropped = await api.listIdeas().catch((e: unknown) => e);
    expect(dropped).toBeInstanceOf(TypeError);
    expect(errorMessage(dropped, 'load your ideas')).toBe(
      'Connection error. Please check your network and try again.',
    );

    await dev.switches({
      errors: [
        { method: 'POST', path: '/api/notifications/companion/read', status: 200, rawBody: '' },
        { method: 'GET', path: '/api/issues', status: 400, rawBody: '' },
      ],
    });
    expect(await api.markCompanionNotificationsRead({ all: true })).toEqual({ updated: 0 });
    const bad = await api.listIssues().catch((e: unknown) => e);
    expect(bad).toEqual({
      status: 400,
      code: null,
      message: 'Request failed (HTTP 400)',
      data: null,
    });

    const noToken = createRestClient({
      baseUrl: `${origin}/api`,
      getToken: () => Promise.resolve(null),
      fetchImpl: (u, i) => fetch(u, i),
    });
    const before = (await dev.requests('/api/*')).length;
    await expect(noToken.listMyTasks()).rejects.toMatchObject({ code: 'NO_TOKEN', status: 401 });
    expect((await dev.requests('/api/*')).length).toBe(before);
  });
});
