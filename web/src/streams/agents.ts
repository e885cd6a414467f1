// The work delegated to agents: status classes, the overall state, the tab's filters and counts,
// the "while you were away" brief and the texts of the tab. Pure.

import type { AgentState } from '../bridge/types';
import { formatShortDate } from '../data/dates';
import type { AgentFilter } from '../data/local/settings';
import { artifactUrl } from '../data/ranking';
import type { Task, TaskStatus } from '../data/taskModel';

export type { AgentState, AgentFilter };

type WithStatus = Pick<Task, 'status'>;

export const isBlocked = (task: WithStatus) => task.status === 'BLOCKED';
export const isDone = (task: WithStatus) => task.status === 'DONE';
const runningStatuses: readonly TaskStatus[] = ['TODO', 'IN_PROGRESS', 'REVIEW'];
export const isRunning = (task: WithStatus) => runningStatuses.includes(task.status);

/** Blocked tasks need the user; otherwise running ones mean the agents are at work. */
export function agentStateOf(tasks: readonly WithStatus[]): AgentState {
  if (tasks.some(isBlocked)) return 'needs-you';
  if (tasks.some(isRunning)) return 'working';
  return 'idle';
}

/** The blocked tasks, in list order. */
export function blockedTasks<T extends WithStatus>(tasks: readonly T[]): T[] {
  return tasks.filter(isBlocked);
}

/** Tasks that are not done. */
export function activeCount(tasks: readonly WithStatus[]): number {
  return tasks.filter((t) => !isDone(t)).length;
}

// ---- Filters and search

export const agentFilters: readonly { value: AgentFilter; label: string }[] = [
  { value: 'active', label: 'Active' },
  { value: 'needs-you', label: 'Needs you' },
  { value: 'running', label: 'Running' },
  { value: 'done', label: 'Done' },
  { value: 'all', label: 'All' },
];

export const defaultAgentFilter: AgentFilter = 'active';

export function validAgentFilter(value: unknown): AgentFilter {
  return agentFilters.find((f) => f.value === value)?.value ?? defaultAgentFilter;
}

const filterTests: Record<AgentFilter, (task: WithStatus) => boolean> = {
  active: (t) => !isDone(t),
  'needs-you': isBlocked,
  running: isRunning,
  done: isDone,
  all: () => true,
};

type Searchable = Pick<Task, 'title' | 'status' | 'project' | 'parent' | 'assignee'>;

/** Title, assignee, project and parent title, lower-cased: what the search box looks in. */
export function agentSearchText(task: Searchable): string {
  return [task.title, task.assignee?.name, task.project?.name, task.parent?.title]
    .filter((part): part is string => typeof part === 'string' && part !== '')
    .join(' ')
    .toLowerCase();
}

export interface AgentTaskFilter {
  query?: string;
  filter?: AgentFilter;
  projectId?: string | null;
}

export function filterAgentTasks<T extends Searchable>(
  tasks: readonly T[],
  { query = '', filter = 'all', projectId = null }: AgentTaskFilter = {},
): T[] {
  const needle = query.trim().toLowerCase();
  const test = filterTests[filter] ?? filterTests.all;
  return tasks.filter(
    (task) =>
      (!projectId || task.project?.id === projectId) &&
      test(task) &&
      (needle === '' || agentSearchText(task).includes(needle)),
  );
}

/** How many tasks each filter keeps once the search and project test have run. */
export function countAgentFilters(
  tasks: readonly Searchable[],
  query = '',
  projectId: string | null = null,
): Record<AgentFilter, number> {
  const matching = filterAgentTasks(tasks, { query, projectId });
  const counts = { active: 0, 'needs-you': 0, running: 0, done: 0, all: 0 };
  for (const value of Object.keys(counts) as AgentFilter[]) {
    counts[value] = matching.filter(filterTests[value]).length;
  }
  return counts;
}

// ---- Row texts

/** The due column: nothing for a done task or one without a date; overdue before today. */
export function agentDue(
  task: Pick<Task, 'status' | 'dueDate'>,
  today: string,
): { text: string; overdue: boolean } | null {
  if (isDone(task) || !task.dueDate) return null;
  return {
    text: task.dueDate === today ? 'Today' : formatShortDate(task.dueDate, false),
    overdue: task.dueDate < today,
  };
}

/** The task's page in the web application; a task without a project still gets a link. */
export function agentTaskUrl(task: Pick<Task, 'id' | 'project'>, origin: string): string {
  return artifactUrl(
    { kind: 'task', projectId: task.project?.id ?? '', taskId: task.id },
    { absolute: true, origin },
  );
}

export const noProjectColor = '#94a3b8';

/** The tab header's count: "<n> active". */
export const activeCountText = (count: number) => `${count} active`;

/** The amber badge: "1 needs you", "3 need you"; empty for none. */
export function needsYouBadge(count: number): string {
  if (count <= 0) return '';
  return `${count} need${count === 1 ? 's' : ''} you`;
}

// ---- The brief

/** How far back the brief looks when it was never seen. */
export const agentBriefLookbackMs = 24 * 60 * 60 * 1000;
/** How long the user must have been away before a seen brief shows again. */
export const agentBriefReturnMs = 30 * 60 * 1000;

export interface AgentBrief<T = Task> {
  finished: T[];
  running: T[];
  hasActivity: boolean;
  headline: string;
}

/** "Your agents have been quiet." or "While you were away, your agents finished 2 tasks." */
export function briefHeadline(finished: number): string {
  if (finished <= 0) return 'Your agents have been quiet.';
  const sentence = `while you were away, your agents finished ${finished} ${
    finished === 1 ? 'task' : 'tasks'
  }.`;
  return sentence.charAt(0).toUpperCase() + sentence.slice(1);
}

export function agentBrief<T extends Pick<Task, 'status' | 'completedAt'>>(
  tasks: readonly T[],
  { sinceMs }: { sinceMs: number },
): AgentBrief<T> {
  const finished = tasks.filter((t) => {
    // The service may send anything here; only a readable time counts.
    if (!isDone(t) || typeof t.completedAt !== 'string') return false;
    const at = Date.parse(t.completedAt);
    return Number.isFinite(at) && at > sinceMs;
  });
  return {
    finished,
    running: tasks.filter(isRunning),
    hasActivity: finished.length > 0,
    headline: briefHeadline(finished.length),
  };
}

/** Where the brief starts counting: when it was last dismissed, else a day before the mount. */
export function agentBriefSince(lastSeenMs: number | null, mountMs: number): number {
  return lastSeenMs ?? mountMs - agentBriefLookbackMs;
}

export function shouldShowAgentBrief({
  brief,
  lastSeenMs,
  now,
}: {
  brief: Pick<AgentBrief<unknown>, 'hasActivity'>;
  lastSeenMs: number | null;
  now: number;
}): boolean {
  if (!brief.hasActivity) return false;
  if (lastSeenMs === null) return true;
  return now - lastSeenMs >= agentBriefReturnMs;
}

/** "3 still running · A, B…": the first two titles, with an ellipsis when there are more. */
export function runningLine(running: readonly Pick<Task, 'title'>[]): string {
  const titles = running
    .slice(0, 2)
    .map((t) => t.title)
    .join(', ');
  return `${running.length} still running · ${titles}${running.length > 2 ? '…' : ''}`;
}
