// Tasks: the user's own list, a project's tasks, subtasks, and creating and changing tasks.

import { arrayOf, numberOrNull, record } from '../normalize';
import { normalizeTask, type Task } from '../taskModel';
import { enc, given, queryOf, type RequestCore } from './core';

export interface TaskList {
  tasks: Task[];
  total: number;
}

export interface ListMyTasksOptions {
  limit?: number;
  search?: string;
  includeDoneSince?: string;
}

export interface CreateTaskInput {
  projectId: string;
  title: string;
  description?: string | null;
  status?: string | null;
  priority?: string | null;
  dueDate?: string | null;
  parentId?: string | null;
  sourceUrl?: string | null;
  /** null creates an unassigned task; absent assigns the current user when known. */
  assigneeId?: string | null;
}

export type TaskPatch = Record<string, unknown>;

export interface TasksApi {
  listMyTasks(options?: ListMyTasksOptions): Promise<TaskList>;
  createTask(input: CreateTaskInput): Promise<Task>;
  updateTask(id: string, patch: TaskPatch): Promise<Task>;
  completeTask(id: string): Promise<Task>;
  reopenTask(id: string): Promise<Task>;
  reassignTask(id: string, assigneeId: string | null): Promise<Task>;
  deleteTask(id: string): Promise<void>;
  listProjectTasks(
    projectId: string,
    options?: { page?: number; limit?: number },
  ): Promise<TaskList>;
  findProjectTask(projectId: string, taskId: string): Promise<Task | null>;
  listSubtasks(query: { projectId: string; parentId: string }): Promise<Task[]>;
}

export function taskListOf(answer: unknown): Task[] {
  return arrayOf(answer).map(normalizeTask);
}

export function tasksApi(core: RequestCore): TasksApi {
  const { requestJson } = core;

  async function listProjectTasks(
    projectId: string,
    { page = 1, limit = 200 }: { page?: number; limit?: number } = {},
  ): Promise<TaskList> {
    const answer = await requestJson(
      `/tasks?projectId=${enc(projectId)}&page=${page}&limit=${limit}`,
    );
    const items = Array.isArray(answer) ? answer : arrayOf(record(answer).data);
    const tasks = items.map(normalizeTask);
    const total = numberOrNull(record(answer).total);
    return { tasks, total: total ?? tasks.length };
  }

  const api: TasksApi = {
    async listMyTasks({ limit = 50, search, includeDoneSince } = {}) {
      const entries: [string, unknown][] = [['limit', limit]];
      if (given(search)) entries.push(['search', search]);
      if (given(includeDoneSince)) entries.push(['includeDoneSince', includeDoneSince]);
      const tasks = taskListOf(await requestJson(`/tasks/mine${queryOf(entries)}`));
      return { tasks, total: tasks.length };
    },

    async createTask(input) {
      const body: Record<string, unknown> = { projectId: input.projectId, title: input.title };
      for (const key of [
        'description',
        'status',
        'priority',
        'dueDate',
        'parentId',
        'sourceUrl',
      ] as const) {
        if (input[key] !== undefined) body[key] = input[key];
      }
      if (input.assigneeId !== undefined) {
        body.assigneeId = input.assigneeId;
      } else {
        const userId = await core.currentUserId();
        if (userId) body.assigneeId = userId;
      }
      return normalizeTask(await requestJson('/tasks', { method: 'POST', body }));
    },

    async updateTask(id, patch) {
      return normalizeTask(await requestJson(`/tasks/${enc(id)}`, { method: 'PUT', body: patch }));
    },

    async completeTask(id) {
      return api.updateTask(id, { status: 'DONE', progress: 100 });
    },

    async reopenTask(id) {
      return api.updateTask(id, { status: 'IN_PROGRESS' });
    },

    async reassignTask(id, assigneeId) {
      return api.updateTask(id, { assigneeId });
    },

    async deleteTask(id) {
      await requestJson(`/tasks/${enc(id)}`, { method: 'DELETE' });
    },

    listProjectTasks,

    async findProjectTask(projectId, taskId) {
      const pageSize = 200;
      for (let page = 1; page <= 10; page++) {
        const { tasks, total } = await listProjectTasks(projectId, { page, limit: pageSize });
        const hit = tasks.find((task) => task.id === taskId);
        if (hit) return hit;
        if (tasks.length < pageSize || page * pageSize >= total) return null;
      }
      return null;
    },

    async listSubtasks({ projectId, parentId }) {
      const answer = await requestJson(
        `/tasks?projectId=${enc(projectId)}&parentId=${enc(parentId)}`,
      );
      return arrayOf(answer)
        .filter((item) => {
          const it = record(item);
          return (it.parentId ?? record(it.parent).id) === parentId;
        })
        .map(normalizeTask);
    },
  };
  return api;
}
