// Seed data of the work API, with dates relative to the service's local "today" at seeding time,
// so every view has something to show: overdue, today, this week, later, undated and completed
// tasks; agents blocked and running; unread inbox items of each kind; issues; ideas.

import type { App } from '../app.js';
import { logoPng } from '../png.js';
import { SEED } from './seed.js';
import { addDays, DAY, HOUR, isoAgo, localYmd, MINUTE, work, type TaskRecord } from './work.js';

const DANA = SEED.userId;
const MILO = 'usr_milo';
const PRIYA = 'usr_priya';
const SCOUT = 'usr_agent_scout';
const TALLY = 'usr_agent_tally';
const ORG = SEED.orgId;

/** Ids of seeded records that tests and other modules refer to. */
export const WORK_SEED = {
  projects: {
    website: 'prj_website',
    mobile: 'prj_mobile',
    ops: 'prj_ops',
    backlog: 'prj_backlog',
    legacy: 'prj_legacy',
    portal: 'prj_portal',
  },
  tasks: {
    overdueInvoice: 'tsk_invoice',
    overdueCopy: 'tsk_homepage_copy',
    todayVenue: 'tsk_venue',
    demo: 'tsk_sprint_demo',
    demoVideo: 'tsk_demo_video',
    demoMetrics: 'tsk_demo_metrics',
    weekBoundary: 'tsk_release_notes',
    doneLogin: 'tsk_login_redirect',
    agentBlocked: 'tsk_agent_triage',
    agentRunning: 'tsk_agent_interviews',
  },
  /** The backlog project holds more tasks than one page of 200. */
  backlogSize: 230,
  issues: { checkout: 'iss_checkout', general: 'iss_vendor_contract' },
  ideas: { mine: 'ida_dark_mode', orgShared: 'ida_team_retro', othersPrivate: 'ida_milo_private' },
  attachments: { taskNotes: 'att_demo_notes', issueScreenshot: 'att_checkout_png' },
} as const;

export function seedWork(app: App): void {
  const t = work(app);
  const today = localYmd();
  const day = (n: number) => addDays(today, n);

  const projects: [string, string, string, string | null, string, string[]][] = [
    [WORK_SEED.projects.website, 'Website refresh', 'ACTIVE', '#2563EB', DANA, [MILO, SCOUT]],
    [WORK_SEED.projects.mobile, 'Mobile app', 'ACTIVE', '#16A34A', MILO, [DANA, PRIYA, TALLY]],
    [WORK_SEED.projects.ops, 'Operations', 'PLANNING', '#D97706', PRIYA, [DANA, TALLY]],
    [WORK_SEED.projects.backlog, 'Support backlog', 'ACTIVE', '#7C3AED', MILO, [DANA, PRIYA]],
    [WORK_SEED.projects.legacy, 'Legacy migration', 'COMPLETED', '#64748B', DANA, []],
    [WORK_SEED.projects.portal, 'Partner portal', 'ON_HOLD', null, PRIYA, [DANA]],
  ];
  for (const [id, name, status, color, ownerId, members] of projects) {
    t.projects.insert({
      id,
      orgId: ORG,
      name,
      status,
      color,
      currency: id === WORK_SEED.projects.ops ? 'EUR' : 'USD',
      progress: status === 'COMPLETED' ? 100 : 35,
      startDate: day(-60),
      endDate: status === 'COMPLETED' ? day(-10) : day(90),
      description: id === WORK_SEED.projects.website ? 'New homepage, pricing page and docs navigation.' : null,
      ownerId,
      members: [{ userId: ownerId, role: 'OWNER' }, ...members.map((userId) => ({ userId, role: 'MEMBER' as const }))],
    });
  }

  let minute = 0;
  const task = (fields: Partial<TaskRecord> & { id?: string; title: string; projectId: string }): TaskRecord => {
    const created = isoAgo(30 * DAY - ++minute * MINUTE);
    return t.tasks.insert({
      orgId: ORG,
      description: null,
      status: 'TODO',
      priority: 'MEDIUM',
      dueDate: null,
      progress: 0,
      completedAt: null,
      parentId: null,
      sourceUrl: null,
      recurringRule: null,
      assigneeId: DANA,
      createdById: DANA,
      createdAt: created,
      updatedAt: created,
      ...fields,
    });
  };
  const P = WORK_SEED.projects;
  const T = WORK_SEED.tasks;

  // Dana's own list, one or more per bucket.
  task({ id: T.overdueInvoice, title: 'Send the Q3 invoice to Northwind', projectId: P.ops, dueDate: day(-3), priority: 'HIGH' });
  task({ id: T.overdueCopy, title: 'Review the homepage copy', projectId: P.website, dueDate: day(-1), priority: 'CRITICAL', status: 'IN_PROGRESS', progress: 60 });
  task({ id: T.todayVenue, title: 'Call the venue about the offsite', projectId: P.ops, dueDate: day(0) });
  task({ title: "Approve Scout's pull request", projectId: P.website, dueDate: day(0), priority: 'HIGH', status: 'REVIEW' });
  task({ id: T.demo, title: 'Prepare the sprint demo', projectId: P.mobile, dueDate: day(2), priority: 'HIGH', description: 'Ten minutes, the new onboarding flow first.' });
  task({ id: T.demoVideo, title: 'Record the demo video', projectId: P.mobile, parentId: T.demo, dueDate: day(1) });
  task({ id: T.demoMetrics, title: 'Collect the usage metrics', projectId: P.mobile, parentId: T.demo, assigneeId: MILO, status: 'DONE', completedAt: isoAgo(5 * HOUR), progress: 100 });
  task({ title: 'Book travel for the conference', projectId: P.ops, dueDate: day(5), priority: 'LOW' });
  task({ id: T.weekBoundary, title: 'Draft the release notes', projectId: P.mobile, dueDate: day(7) });
  task({ title: 'Plan the Q4 roadmap', projectId: P.website, dueDate: day(8), priority: 'HIGH' });
  task({ title: 'Renew the TLS certificate', projectId: P.ops, dueDate: day(21), recurringRule: 'FREQ=YEARLY' });
  task({ title: 'Tidy up the shared drive', projectId: P.ops, priority: 'LOW' });
  task({ title: 'Read the accessibility guidelines', projectId: P.website, sourceUrl: 'https://www.w3.org/WAI/standards-guidelines/wcag/' });
  task({ title: 'Ship the onboarding email', projectId: P.mobile, status: 'DONE', progress: 100, completedAt: isoAgo(DAY + 2 * HOUR), dueDate: day(-1) });
  task({ id: T.doneLogin, title: 'Fix the login redirect', projectId: P.website, status: 'DONE', progress: 100, completedAt: isoAgo(3 * HOUR), dueDate: day(-2), priority: 'HIGH' });
  task({ title: 'Archive the old wiki', projectId: P.legacy, status: 'DONE', progress: 100, completedAt: isoAgo(40 * DAY) });

  // Work Dana handed to the agents.
  task({ id: T.agentBlocked, title: 'Triage the new bug reports', projectId: P.website, assigneeId: SCOUT, status: 'BLOCKED', dueDate: day(0), priority: 'HIGH', description: 'Needs access to the crash dashboard.' });
  task({ id: T.agentRunning, title: 'Summarise the customer interviews', projectId: P.mobile, assigneeId: TALLY, status: 'IN_PROGRESS', progress: 40, dueDate: day(3) });
  task({ title: 'Reconcile the September expenses', projectId: P.ops, assigneeId: TALLY, status: 'REVIEW', progress: 90 });
  task({ title: 'Categorise the receipts', projectId: P.ops, assigneeId: TALLY, status: 'DONE', progress: 100, completedAt: isoAgo(2 * HOUR) });
  task({ title: 'Update the vendor list', projectId: P.ops, assigneeId: SCOUT });

  // Teammates' work and unassigned work in the projects.
  task({ title: 'Design the settings screen', projectId: P.mobile, assigneeId: PRIYA, createdById: MILO, dueDate: day(4) });
  task({ title: 'Migrate the blog', projectId: P.website, assigneeId: MILO, createdById: MILO, status: 'IN_PROGRESS' });
  task({ title: 'Write the partner FAQ', projectId: P.portal, assigneeId: null, createdById: PRIYA });
  for (let n = 1; n <= WORK_SEED.backlogSize; n++) {
    task({
      id: `tsk_backlog_${n}`,
      title: `Support ticket #${1000 + n}`,
      projectId: P.backlog,
      assigneeId: null,
      createdById: MILO,
      priority: n % 17 === 0 ? 'HIGH' : 'LOW',
    });
  }

  // Extra open tasks for large-list benches: due from 10 days ago to 50 days ahead, every fifth
  // undated, priorities and projects in turn.
  const priorities = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
  const spread = [P.website, P.mobile, P.ops];
  for (let n = 1; n <= app.config.seedTasks; n++) {
    task({
      id: `tsk_bulk_${n}`,
      title: `Bulk task ${n}`,
      projectId: spread[n % spread.length]!,
      dueDate: n % 5 === 0 ? null : day((n % 61) - 10),
      priority: priorities[n % priorities.length]!,
    });
  }

  // Comments: a rich one with a link, and the agent thread of the blocked task.
  const comment = (fields: { taskId?: string; issueId?: string; authorId: string; content: string; ago: number; agent?: boolean }) =>
    t.comments.insert({
      orgId: ORG,
      taskId: fields.taskId ?? null,
      issueId: fields.issueId ?? null,
      parentId: null,
      threadKind: fields.agent ? 'AGENT' : null,
      content: fields.content,
      authorId: fields.authorId,
      createdAt: isoAgo(fields.ago),
    });
  comment({
    taskId: T.overdueCopy,
    authorId: MILO,
    ago: 5 * HOUR,
    content: '<p>Left notes in the <a href="https://docs.example.com/copy">copy doc</a>. The hero line &amp; the pricing table need another pass.</p>',
  });
  comment({ taskId: T.overdueCopy, authorId: DANA, ago: 4 * HOUR, content: '<p>Thanks, on it.</p>' });
  comment({
    taskId: T.agentBlocked,
    authorId: SCOUT,
    ago: 40 * MINUTE,
    agent: true,
    content: '<p>I am blocked: I cannot open the crash dashboard.</p><ul><li>Grant me read access</li><li>or export last week\u2019s crashes</li></ul>',
  });

  // Issues.
  const I = WORK_SEED.issues;
  const issue = (fields: { id?: string; title: string; projectId: string | null; type: string; severity: string; status: string; ago: number; reporterId: string; ownerId: string | null; resolution?: string }) =>
    t.issues.insert({
      orgId: ORG,
      description: null,
      targetResolutionAt: null,
      resolvedAt: ['RESOLVED', 'CLOSED', 'WONT_FIX'].includes(fields.status) ? isoAgo(fields.ago / 2) : null,
      resolution: fields.resolution ?? null,
      updateRevision: 1,
      linkedTaskId: null,
      reportedAt: isoAgo(fields.ago),
      ...fields,
    });
  issue({ id: I.checkout, title: 'Checkout fails for EU cards', projectId: P.website, type: 'TECHNICAL', severity: 'CRITICAL', status: 'INVESTIGATING', ago: 3 * HOUR, reporterId: MILO, ownerId: DANA });
  issue({ id: I.general, title: 'Vendor contract expires next month', projectId: null, type: 'BUDGET', severity: 'HIGH', status: 'OPEN', ago: 2 * DAY, reporterId: DANA, ownerId: null });
  issue({ title: 'App store review is delayed', projectId: P.mobile, type: 'SCHEDULE', severity: 'MEDIUM', status: 'BLOCKED', ago: 4 * DAY, reporterId: PRIYA, ownerId: MILO });
  issue({ title: 'Designer on leave for two weeks', projectId: P.mobile, type: 'RESOURCE', severity: 'LOW', status: 'DEFERRED', ago: 9 * DAY, reporterId: MILO, ownerId: MILO });
  issue({ title: 'Broken links in the footer', projectId: P.website, type: 'QUALITY', severity: 'LOW', status: 'RESOLVED', ago: 12 * DAY, reporterId: DANA, ownerId: DANA, resolution: 'Links fixed and a checker added to CI.' });
  issue({ title: 'Old browser support', projectId: P.website, type: 'SCOPE', severity: 'MEDIUM', status: 'WONT_FIX', ago: 20 * DAY, reporterId: PRIYA, ownerId: DANA, resolution: 'Out of scope for this release.' });
  comment({ issueId: I.checkout, authorId: MILO, ago: 2 * HOUR, content: '<p>Only cards that need 3-D Secure fail.</p>' });

  // Attachments.
  t.attachments.insert({
    id: WORK_SEED.attachments.taskNotes,
    orgId: ORG,
    owner: 'task',
    ownerId: T.demo,
    fileName: 'demo-notes.txt',
    mimeType: 'text/plain',
    data: Buffer.from('1. Onboarding flow\n2. Offline mode\n3. Questions\n', 'utf8'),
    uploadedById: DANA,
    createdAt: isoAgo(DAY),
  });
  t.attachments.insert({
    id: WORK_SEED.attachments.issueScreenshot,
    orgId: ORG,
    owner: 'issue',
    ownerId: I.checkout,
    fileName: 'checkout-error.png',
    mimeType: 'image/png',
    data: logoPng('#DC2626'),
    uploadedById: MILO,
    createdAt: isoAgo(2 * HOUR),
  });

  // Ideas.
  const D = WORK_SEED.ideas;
  const idea = (fields: { id?: string; title: string; createdById: string; visibility: string; status: string; ago: number; projectId?: string | null; description?: string | null; aiFeedback?: string | null; aiRecommendedRoute?: string | null; debateOpenedAt?: string | null }) =>
    t.ideas.insert({
      orgId: ORG,
      description: null,
      projectId: null,
      sourceUrl: null,
      debateOpenedAt: null,
      aiRecommendedRoute: null,
      aiFeedback: null,
      updateRevision: 1,
      createdAt: isoAgo(fields.ago),
      updatedAt: isoAgo(fields.ago),
      ...fields,
    });
  idea({ id: D.mine, title: 'Dark mode for the dashboard', createdById: DANA, visibility: 'PRIVATE', status: 'NEW', ago: 2 * HOUR });
  idea({
    title: 'Weekly digest email for agents',
    createdById: DANA,
    visibility: 'PRIVATE',
    status: 'EXPLORING',
    ago: 3 * DAY,
    projectId: P.mobile,
    description: 'A Monday email that lists what each agent finished and what is blocked.',
    aiRecommendedRoute: 'task',
    aiFeedback: JSON.stringify({
      critique: 'Clear audience and a small first version.',
      questions: ['Should it be opt-in?'],
      nextStep: 'Draft the email template.',
      recommendedRoute: 'task',
      routeReason: 'Small and already tied to a project.',
    }),
  });
  idea({ title: 'Move stand-ups to async', createdById: DANA, visibility: 'PRIVATE', status: 'PARKED', ago: 10 * DAY });
  idea({ title: 'Sticker sheet for the conference', createdById: DANA, visibility: 'PRIVATE', status: 'DROPPED', ago: 15 * DAY });
  idea({ title: 'Offline mode for the mobile app', createdById: DANA, visibility: 'ORG', status: 'PROMOTED', ago: 25 * DAY, projectId: P.mobile });
  idea({ id: D.orgShared, title: 'Monthly team retro', createdById: MILO, visibility: 'ORG', status: 'NEW', ago: DAY, debateOpenedAt: isoAgo(12 * HOUR) });
  idea({ title: 'Shared design tokens', createdById: PRIYA, visibility: 'SHARED', status: 'EXPLORING', ago: 5 * DAY, projectId: P.website });
  idea({ id: D.othersPrivate, title: "Milo's private note", createdById: MILO, visibility: 'PRIVATE', status: 'NEW', ago: HOUR });

  // Dana's inbox: unread items of each kind, and some already read.
  const note = (fields: { type: string; kind?: string | null; title: string; body?: string | null; read?: boolean; ago: number; taskId?: string | null; issueId?: string | null; projectId?: string | null }) =>
    t.notifications.insert({
      orgId: ORG,
      userId: DANA,
      kind: null,
      body: null,
      read: false,
      taskId: null,
      issueId: null,
      projectId: null,
      createdAt: isoAgo(fields.ago),
      ...fields,
    });
  note({ type: 'COMMENT_MENTION', kind: 'mention', title: 'Milo mentioned you', body: 'Left notes in the copy doc…', ago: 5 * HOUR, taskId: T.overdueCopy, projectId: P.website });
  note({ type: 'TASK_COMMENT', kind: 'comment', title: 'Scout commented on "Triage the new bug reports"', body: 'I am blocked: I cannot open the crash dashboard.', ago: 40 * MINUTE, taskId: T.agentBlocked, projectId: P.website });
  note({ type: 'TASK_OVERDUE', title: '"Send the Q3 invoice to Northwind" is overdue', ago: 8 * HOUR, taskId: T.overdueInvoice, projectId: P.ops });
  note({ type: 'TASK_ASSIGNED', title: 'Priya assigned you "Call the venue about the offsite"', ago: 20 * HOUR, taskId: T.todayVenue, projectId: P.ops });
  note({ type: 'ISSUE_UPDATED', title: 'Checkout fails for EU cards is now Investigating', ago: 3 * HOUR, issueId: I.checkout, projectId: P.website });
  note({ type: 'PROJECT_UPDATED', title: 'Mobile app moved to its next milestone', ago: 2 * DAY, read: true, projectId: P.mobile });
  note({ type: 'TASK_ASSIGNED', title: 'You were assigned "Plan the Q4 roadmap"', ago: 3 * DAY, read: true, projectId: P.website });
}
