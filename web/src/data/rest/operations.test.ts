import { describe, expect, it, vi } from 'vitest';
import { errorMessage } from '../apiError';
import { createRestClient, type RestClient } from './client';
import { recordingFetch, type Responder } from '../testSupport';

const BASE = 'https://api.example.test/api';

function client(responder?: Responder, userId: string | null = 'u-me') {
  const rec = recordingFetch(responder);
  const api = createRestClient({
    baseUrl: BASE,
    getToken: () => Promise.resolve('tok'),
    fetchImpl: rec.fetch,
    clientName: 'desktop',
    getUserId: () => Promise.resolve(userId),
  });
  return { api, rec };
}

const file = { fileName: 'f.txt', mimeType: 'text/plain', bytes: new Uint8Array([104, 105]) };

type Row = [string, (api: RestClient) => Promise<unknown>, string, string, unknown];

// What every operation sends: method, URL under the base, JSON body (undefined: none).
const rows: Row[] = [
  ['listMyTasks defaults', (a) => a.listMyTasks(), 'GET', '/tasks/mine?limit=50', undefined],
  [
    'listMyTasks empty search',
    (a) => a.listMyTasks({ search: '' }),
    'GET',
    '/tasks/mine?limit=50',
    undefined,
  ],
  [
    'listMyTasks all options',
    (a) => a.listMyTasks({ limit: 200, search: 'tax & fees', includeDoneSince: '2025-01-01' }),
    'GET',
    '/tasks/mine?limit=200&search=tax+%26+fees&includeDoneSince=2025-01-01',
    undefined,
  ],
  [
    'listDelegatedToAgents defaults',
    (a) => a.listDelegatedToAgents(),
    'GET',
    '/tasks/delegated-to-agents?limit=25',
    undefined,
  ],
  [
    'listDelegatedToAgents',
    (a) => a.listDelegatedToAgents({ limit: 100, includeDoneSince: '2025-02-01' }),
    'GET',
    '/tasks/delegated-to-agents?limit=100&includeDoneSince=2025-02-01',
    undefined,
  ],
  [
    'createTask assigns the current user',
    (a) => a.createTask({ projectId: 'p1', title: 'T', dueDate: '2025-01-02', description: null }),
    'POST',
    '/tasks',
    { projectId: 'p1', title: 'T', description: null, dueDate: '2025-01-02', assigneeId: 'u-me' },
  ],
  [
    'createTask unassigned',
    (a) =>
      a.createTask({
        projectId: 'p1',
        title: 'T',
        assigneeId: null,
        parentId: 'x',
        sourceUrl: 'https://s',
        status: 'TODO',
        priority: 'LOW',
      }),
    'POST',
    '/tasks',
    {
      projectId: 'p1',
      title: 'T',
      status: 'TODO',
      priority: 'LOW',
      parentId: 'x',
      sourceUrl: 'https://s',
      assigneeId: null,
    },
  ],
  [
    'updateTask',
    (a) => a.updateTask('a/b c', { title: 'New' }),
    'PUT',
    '/tasks/a%2Fb%20c',
    { title: 'New' },
  ],
  [
    'completeTask',
    (a) => a.completeTask('t1'),
    'PUT',
    '/tasks/t1',
    { status: 'DONE', progress: 100 },
  ],
  ['reopenTask', (a) => a.reopenTask('t1'), 'PUT', '/tasks/t1', { status: 'IN_PROGRESS' }],
  ['reassignTask', (a) => a.reassignTask('t1', 'u2'), 'PUT', '/tasks/t1', { assigneeId: 'u2' }],
  ['deleteTask', (a) => a.deleteTask('t?1'), 'DELETE', '/tasks/t%3F1', undefined],
  [
    'listProjectTasks defaults',
    (a) => a.listProjectTasks('p 1'),
    'GET',
    '/tasks?projectId=p%201&page=1&limit=200',
    undefined,
  ],
  [
    'listProjectTasks page',
    (a) => a.listProjectTasks('p1', { page: 3, limit: 50 }),
    'GET',
    '/tasks?projectId=p1&page=3&limit=50',
    undefined,
  ],
  [
    'listSubtasks',
    (a) => a.listSubtasks({ projectId: 'p&1', parentId: 't/1' }),
    'GET',
    '/tasks?projectId=p%261&parentId=t%2F1',
    undefined,
  ],
  ['parseTask', (a) => a.parseTask('call bob'), 'POST', '/tasks/parse-nl', { text: 'call bob' }],
  ['draftReply', (a) => a.draftReply('t1'), 'POST', '/tasks/t1/draft-reply', undefined],
  [
    'focusBrief all work',
    (a) => a.focusBrief({ today: '2025-01-01' }),
    'POST',
    '/tasks/focus-brief',
    { today: '2025-01-01' },
  ],
  [
    'focusBrief one project',
    (a) => a.focusBrief({ today: '2025-01-01', projectId: 'p1' }),
    'POST',
    '/tasks/focus-brief',
    { today: '2025-01-01', projectId: 'p1' },
  ],
  [
    'listTaskAttachments',
    (a) => a.listTaskAttachments('t1'),
    'GET',
    '/tasks/t1/attachments',
    undefined,
  ],
  [
    'deleteTaskAttachment',
    (a) => a.deleteTaskAttachment('t1', 'a 1'),
    'DELETE',
    '/tasks/t1/attachments/a%201',
    undefined,
  ],
  ['getProjectMembers', (a) => a.getProjectMembers('p/1'), 'GET', '/projects/p%2F1', undefined],
  ['listOrgAgents', (a) => a.listOrgAgents(), 'GET', '/organizations/current/agents', undefined],
  [
    'listComments task',
    (a) => a.listComments({ taskId: 't1', thread: 'AGENT' }),
    'GET',
    '/comments?taskId=t1&threadKind=AGENT',
    undefined,
  ],
  [
    'listComments issue',
    (a) => a.listComments({ issueId: 'i1', thread: '' }),
    'GET',
    '/comments?issueId=i1',
    undefined,
  ],
  [
    'createComment',
    (a) => a.createComment({ content: 'Hi', taskId: 't1', issueId: '', parentId: 'c0' }),
    'POST',
    '/comments',
    { content: 'Hi', taskId: 't1', parentId: 'c0' },
  ],
  ['listIssues defaults', (a) => a.listIssues(), 'GET', '/issues?limit=500', undefined],
  [
    'listIssues empty status',
    (a) => a.listIssues({ status: '' }),
    'GET',
    '/issues?limit=500',
    undefined,
  ],
  [
    'listIssues filter',
    (a) =>
      a.listIssues(
        { status: 'OPEN', page: 0, mine: false, projectId: null, severity: 'HIGH', flag: true },
        1000,
      ),
    'GET',
    '/issues?status=OPEN&severity=HIGH&flag=true&limit=1000',
    undefined,
  ],
  ['getIssue', (a) => a.getIssue('i1'), 'GET', '/issues/i1', undefined],
  [
    'logIssue',
    (a) =>
      a.logIssue({
        title: 'Down',
        type: 'TECHNICAL',
        severity: 'HIGH',
        projectId: null,
        description: 'x',
      }),
    'POST',
    '/issues',
    { title: 'Down', type: 'TECHNICAL', severity: 'HIGH', projectId: null, description: 'x' },
  ],
  [
    'updateIssue',
    (a) => a.updateIssue('i1', { status: 'BLOCKED', expectedUpdateRevision: 4 }),
    'PUT',
    '/issues/i1',
    { status: 'BLOCKED', expectedUpdateRevision: 4 },
  ],
  [
    'resolveIssue default',
    (a) => a.resolveIssue('i1', { resolution: 'Fixed' }),
    'POST',
    '/issues/i1/resolve',
    { resolution: 'Fixed', status: 'RESOLVED' },
  ],
  [
    "resolveIssue won't fix",
    (a) => a.resolveIssue('i1', { resolution: 'No', status: 'WONT_FIX' }),
    'POST',
    '/issues/i1/resolve',
    { resolution: 'No', status: 'WONT_FIX' },
  ],
  [
    'moveIssueToProject',
    (a) => a.moveIssueToProject('i1', 'p2'),
    'POST',
    '/issues/i1/move',
    { projectId: 'p2' },
  ],
  [
    'listIssueAttachments',
    (a) => a.listIssueAttachments('i1'),
    'GET',
    '/issues/i1/attachments',
    undefined,
  ],
  [
    'deleteIssueAttachment',
    (a) => a.deleteIssueAttachment('i1', 'a1'),
    'DELETE',
    '/issues/i1/attachments/a1',
    undefined,
  ],
  ['listIdeas all', (a) => a.listIdeas(), 'GET', '/ideas', undefined],
  ['listIdeas scope', (a) => a.listIdeas({ scope: 'mine' }), 'GET', '/ideas?scope=mine', undefined],
  [
    'createIdea',
    (a) => a.createIdea({ title: 'Idea', description: '', projectId: 'p1', sourceUrl: null }),
    'POST',
    '/ideas',
    { title: 'Idea', projectId: 'p1' },
  ],
  ['getIdea', (a) => a.getIdea('d1'), 'GET', '/ideas/d1', undefined],
  [
    'updateIdea',
    (a) => a.updateIdea('d1', { title: 'X', expectedUpdateRevision: 2 }),
    'PUT',
    '/ideas/d1',
    { title: 'X', expectedUpdateRevision: 2 },
  ],
  ['ideaFeedback', (a) => a.ideaFeedback('d1'), 'POST', '/ideas/d1/feedback', undefined],
  [
    'promoteIdea',
    (a) => a.promoteIdea('d1', { target: 'task', projectId: 'p1' }),
    'POST',
    '/ideas/d1/promote',
    { target: 'task', projectId: 'p1' },
  ],
  // Encoded like every other path id (a bare id with "/" would reach another route).
  ['deleteIdea', (a) => a.deleteIdea('d/1?x'), 'DELETE', '/ideas/d%2F1%3Fx', undefined],
  [
    'listCompanionNotifications',
    (a) => a.listCompanionNotifications(),
    'GET',
    '/notifications/companion',
    undefined,
  ],
  [
    'mark all read',
    (a) => a.markCompanionNotificationsRead({ all: true, ids: ['n1'] }),
    'POST',
    '/notifications/companion/read',
    { all: true },
  ],
  [
    'mark some read',
    (a) => a.markCompanionNotificationsRead({ ids: ['n1', 'n2'] }),
    'POST',
    '/notifications/companion/read',
    { ids: ['n1', 'n2'] },
  ],
  [
    'mark none read',
    (a) => a.markCompanionNotificationsRead({ ids: [] }),
    'POST',
    '/notifications/companion/read',
    {},
  ],
  [
    'submitFeedback',
    (a) =>
      a.submitFeedback({
        type: 'BUG',
        title: '  Crash  ',
        description: ' It crashed. ',
        page: 'p'.repeat(600),
        app: 'desktop',
        appVersion: 'v'.repeat(50),
        platform: 'x'.repeat(130),
      }),
    'POST',
    '/feedback/companion',
    {
      type: 'BUG',
      title: 'Crash',
      description: 'It crashed.',
      page: 'p'.repeat(500),
      app: 'desktop',
      appVersion: 'v'.repeat(40),
      platform: 'x'.repeat(120),
    },
  ],
  [
    'submitFeedback without context',
    (a) =>
      a.submitFeedback({
        type: 'GENERAL',
        title: 'Hi',
        description: 'there',
        page: '',
        appVersion: '',
      }),
    'POST',
    '/feedback/companion',
    { type: 'GENERAL', title: 'Hi', description: 'there' },
  ],
];

describe('operation requests', () => {
  it.each(rows)('%s', async (_name, call, method, path, body) => {
    const { api, rec } = client(() => ({ json: {} }));
    await call(api);
    expect(rec.requests).toHaveLength(1);
    expect(rec.last().method).toBe(method);
    expect(rec.last().url).toBe(BASE + path);
    expect(rec.last().json).toEqual(body);
    if (body === undefined) expect(rec.last().body).toBeUndefined();
  });

  it('uploads to the task attachment path', async () => {
    const { api, rec } = client(() => ({ json: {} }));
    await api.uploadTaskAttachment('t/1', file);
    expect([rec.last().method, rec.last().url]).toEqual([
      'POST',
      `${BASE}/tasks/t%2F1/attachments`,
    ]);
  });

  it('sends no assignee when the user id is unknown or its lookup fails', async () => {
    const { api, rec } = client(() => ({ json: {} }), null);
    await api.createTask({ projectId: 'p1', title: 'T' });
    expect(rec.last().json).toEqual({ projectId: 'p1', title: 'T' });
    const failing = createRestClient({
      baseUrl: BASE,
      getToken: () => Promise.resolve('tok'),
      fetchImpl: rec.fetch,
      getUserId: () => Promise.reject(new Error('offline')),
    });
    await failing.createTask({ projectId: 'p1', title: 'T' });
    expect(rec.last().json).toEqual({ projectId: 'p1', title: 'T' });
  });
});

describe('operation answers', () => {
  it('normalises task lists and counts them', async () => {
    const { api } = client(() => ({ json: [{ id: 1, title: 'A', status: 'WEIRD' }, { id: 'b' }] }));
    const { tasks, total } = await api.listMyTasks();
    expect(total).toBe(2);
    expect(tasks.map((t) => [t.id, t.status])).toEqual([
      ['1', 'TODO'],
      ['b', 'TODO'],
    ]);
  });

  it('reads a non-array list answer as empty', async () => {
    const { api } = client(() => ({ json: { tasks: [{ id: 'x' }] } }));
    await expect(api.listMyTasks()).resolves.toEqual({ tasks: [], total: 0 });
    await expect(api.listTaskAttachments('t')).resolves.toEqual([]);
  });

  it.each<[string, unknown, number, number]>([
    ['an array', [{ id: 'a' }, { id: 'b' }], 2, 2],
    ['an object with data and total', { data: [{ id: 'a' }], total: 340 }, 1, 340],
    ['an object without total', { data: [{ id: 'a' }], total: '9' }, 1, 1],
    ['anything else', 'nope', 0, 0],
  ])('reads project tasks from %s', async (_name, answer, count, total) => {
    const { api } = client(() => ({ json: answer }));
    const result = await api.listProjectTasks('p1');
    expect([result.tasks.length, result.total]).toEqual([count, total]);
  });

  it('finds a project task on a later page', async () => {
    const page = (n: number) =>
      Array.from({ length: 200 }, (_, i) => ({ id: `t${(n - 1) * 200 + i}` }));
    const { api, rec } = client((req) => {
      const n = Number(new URL(req.url).searchParams.get('page'));
      return { json: { data: page(n), total: 1000 } };
    });
    await expect(api.findProjectTask('p1', 't450')).resolves.toMatchObject({ id: 't450' });
    expect(rec.requests.map((r) => new URL(r.url).searchParams.get('page'))).toEqual([
      '1',
      '2',
      '3',
    ]);
  });

  it.each<[string, Responder, number]>([
    ['a short page', () => ({ json: { data: [{ id: 'a' }], total: 150 } }), 1],
    [
      'the total reached',
      () => ({
        json: { data: Array.from({ length: 200 }, (_, i) => ({ id: `x${i}` })), total: 400 },
      }),
      2,
    ],
    [
      'ten full pages',
      () => ({
        json: { data: Array.from({ length: 200 }, (_, i) => ({ id: `x${i}` })), total: 5000 },
      }),
      10,
    ],
    // A bare array counts its own length as the total, so one full page is all there is.
    ['a bare array', () => ({ json: Array.from({ length: 200 }, (_, i) => ({ id: `x${i}` })) }), 1],
  ])('stops looking for a project task at %s', async (_name, responder, requests) => {
    const { api, rec } = client(responder);
    await expect(api.findProjectTask('p1', 'missing')).resolves.toBeNull();
    expect(rec.requests).toHaveLength(requests);
  });

  it('keeps only the subtasks of the asked parent', async () => {
    const { api } = client(() => ({
      json: [
        { id: 's1', parentId: 'P' },
        { id: 's2', parentId: 'Q' },
        { id: 's3', parent: { id: 'P' } },
        { id: 's4', parent: { id: 'Q' } },
        { id: 's5' },
      ],
    }));
    const subtasks = await api.listSubtasks({ projectId: 'p', parentId: 'P' });
    expect(subtasks.map((t) => t.id)).toEqual(['s1', 's3']);
  });

  it('maps the AI parse answer to what it needs', async () => {
    const { api } = client(() => ({
      json: {
        description: '',
        dueDate: '2025-03-04T10:00:00Z',
        priority: 'URGENT',
        suggestedProjectId: 'p9',
        extra: 1,
      },
    }));
    await expect(api.parseTask('buy milk')).resolves.toEqual({
      title: 'buy milk',
      dueDate: '2025-03-04',
      suggestedProjectId: 'p9',
    });
  });

  it.each<[string, object, string]>([
    [
      'adds the remedy to the message',
      { error: 'Daily limit reached', code: 'aiQuotaExceeded', remedy: 'Upgrade your plan' },
      'Daily limit reached. Upgrade your plan',
    ],
    [
      'keeps a message that has the remedy already',
      {
        error: 'Limit reached. Upgrade your plan',
        code: 'aiQuotaExceeded',
        remedy: 'Upgrade your plan',
      },
      'Limit reached. Upgrade your plan',
    ],
    [
      'keeps a message without remedy',
      { error: 'Limit reached', code: 'aiQuotaExceeded' },
      'Limit reached',
    ],
  ])('AI failures: %s', async (_name, body, message) => {
    const { api } = client(() => ({ status: 402, json: body }));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    for (const call of [
      () => api.draftReply('t1'),
      () => api.focusBrief({ today: '2025-01-01' }),
    ]) {
      const error = (await call().catch((e: unknown) => e)) as {
        message: string;
        status: number;
        data: unknown;
      };
      expect(error.message).toBe(message);
      expect(error.status).toBe(402);
      // What the user reads carries the remedy too, and the body keeps its other fields.
      expect(error.data).toEqual({ ...body, error: message });
      expect(errorMessage(error, 'build your focus brief')).toBe(message);
    }
  });

  it('reads the AI answers with their fallbacks', async () => {
    const { api } = client(() => ({ json: { usedAi: 'yes', remainingToday: 3 } }));
    await expect(api.focusBrief({ today: '2025-01-01' })).resolves.toEqual({
      brief: '',
      usedAi: false,
      remainingToday: 3,
      dailyLimit: null,
    });
    await expect(api.draftReply('t')).resolves.toEqual({
      draft: '',
      remainingToday: 3,
      dailyLimit: null,
    });
  });

  it('reads projects with the user id and refuses an odd shape', async () => {
    const projects = [
      { id: 'p1', name: 'Mine', ownerId: 'u-me' },
      { id: 'p2', name: 'Team', members: [{ user: { id: 'u-me' } }] },
      { id: 'p3', name: 'Other', ownerId: 'u2' },
    ];
    const { api } = client(() => ({ json: { data: projects, total: 7 } }));
    const list = await api.listProjects();
    expect(list.total).toBe(7);
    expect(list.projects.map((p) => p.isMine)).toEqual([true, true, false]);
    const odd = client(() => ({ json: { projects } })).api;
    await expect(odd.listProjects()).rejects.toThrow(
      'The projects list came back in an unexpected shape.',
    );
  });

  it('reads project members without empty or repeated ids', async () => {
    const { api } = client(() => ({
      json: {
        members: [
          { userId: 'u1', user: { id: 'u1', name: 'Ann' } },
          { id: 'u2', name: 'Bob', isAgentPersona: true },
          { user: { id: 'u1', name: 'Ann again' } },
          { user: { name: 'Nobody' } },
        ],
      },
    }));
    const members = await api.getProjectMembers('p1');
    expect(members).toEqual([
      { id: 'u1', name: 'Ann', email: '', isAgentPersona: false },
      { id: 'u2', name: 'Bob', email: '', isAgentPersona: true },
    ]);
  });

  it('tells an incomplete agent list from an empty one and never throws', async () => {
    const ok = client(() => ({
      json: { agents: [{ id: 'a1', name: 'Scout', isAgentPersona: true }, { name: 'x' }] },
    }));
    await expect(ok.api.listOrgAgents()).resolves.toEqual({
      agents: [{ id: 'a1', name: 'Scout', email: '', isAgentPersona: true }],
      complete: true,
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    for (const responder of [
      () => ({ status: 500 }),
      () => Promise.reject(new TypeError('down')),
    ] as Responder[]) {
      await expect(client(responder).api.listOrgAgents()).resolves.toEqual({
        agents: [],
        complete: false,
      });
    }
  });

  it('sorts issues newest first and reads their total', async () => {
    const { api } = client(() => ({
      json: {
        issues: [
          { id: 'a', reportedAt: '2025-01-02T00:00:00Z' },
          { id: 'b' },
          { id: 'c', reportedAt: '2025-03-01T00:00:00Z' },
        ],
        total: 12,
      },
    }));
    const { issues, total } = await api.listIssues();
    expect(issues.map((i) => i.id)).toEqual(['c', 'a', 'b']);
    expect(total).toBe(12);
    const bare = client(() => ({ json: [{ id: 'x' }] }));
    await expect(bare.api.listIssues()).resolves.toMatchObject({ total: 1 });
  });

  it('reads the inbox list and counts unread items itself when needed', async () => {
    const items = [{ id: 1, read: true }, { id: 2, read: false }, { id: 3 }];
    const counted = client(() => ({ json: { notifications: items } }));
    await expect(counted.api.listCompanionNotifications()).resolves.toMatchObject({
      unread: 2,
      unreadCapped: false,
    });
    const capped = client(() => ({
      json: { notifications: items, unread: 57, unreadCapped: true },
    }));
    await expect(capped.api.listCompanionNotifications()).resolves.toMatchObject({
      unread: 57,
      unreadCapped: true,
    });
    await expect(client(() => ({ json: {} })).api.listCompanionNotifications()).resolves.toEqual({
      notifications: [],
      unread: 0,
      unreadCapped: false,
    });
  });

  it('reads the small answers with their fallbacks', async () => {
    const { api } = client(() => ({
      json: { updated: 'two', id: 5, target: 7, feedback: { a: 1 }, idea: { id: 'd1' } },
    }));
    await expect(api.markCompanionNotificationsRead({ all: true })).resolves.toEqual({
      updated: 0,
    });
    await expect(
      api.submitFeedback({ type: 'BUG', title: 't', description: 'd' }),
    ).resolves.toEqual({ id: '' });
    await expect(api.promoteIdea('d1', { target: 'task', projectId: 'p' })).resolves.toMatchObject({
      target: '',
      idea: { id: 'd1' },
    });
    await expect(api.ideaFeedback('d1')).resolves.toMatchObject({
      feedback: { a: 1 },
      idea: { id: 'd1' },
    });
  });
});
