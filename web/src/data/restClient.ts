// The REST client: request machinery (headers, bodies, time-outs, logging, errors) and every
// operation of the service's API that the page uses. Transport is injected, so the same client runs
// over the shell's HTTP facility in the program, a recording fake in unit tests and the plain fetch
// of the test runner against the development back end.

import {
  isApiError,
  noTokenError,
  requestFailedText,
  timeoutError,
  type ApiError,
} from './apiError';
import { normalizeCompanionNotificationList, type CompanionNotificationList } from './inboxModel';
import { normalizeIdea, type Idea } from './ideaModel';
import { normalizeIssue, type Issue } from './issueModel';
import { arrayOf, asText, isRecord, isSet, numberOrNull, record } from './normalize';
import {
  normalizeAttachment,
  normalizeComment,
  normalizeMember,
  normalizeProject,
  normalizeTask,
  taskPriorities,
  type Attachment,
  type Comment,
  type Member,
  type Project,
  type Task,
  type TaskPriority,
} from './taskModel';

// ---- Transport

/** Request options as the client hands them to the fetch function (a subset of the browser's). */
export interface FetchInit {
  method: string;
  headers: Record<string, string>;
  body?: string | Uint8Array<ArrayBuffer>;
  signal?: AbortSignal;
}

/** The part of a fetch response the client reads. */
export interface FetchResponse {
  status: number;
  ok?: boolean;
  headers: { get(name: string): string | null };
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type FetchImpl = (url: string, init: FetchInit) => Promise<FetchResponse>;

/** Downloads bytes with the bearer token (the shell's native download in the program). */
export type FetchBinary = (url: string, accessToken: string) => Promise<Uint8Array>;

export interface RestClientOptions {
  baseUrl: string;
  getToken: () => Promise<string | null | undefined>;
  fetchImpl?: FetchImpl;
  /** Sent as `X-Veltora-Client` on every request. */
  clientName?: string;
  getUserId?: () => Promise<string | null | undefined>;
  fetchBinary?: FetchBinary;
  /** Time-out of JSON requests; 12,000 ms when absent. */
  timeoutMs?: number;
}

export const DEFAULT_TIMEOUT_MS = 12_000;
export const AI_TIMEOUT_MS = 45_000;
export const UPLOAD_TIMEOUT_MS = 60_000;
const LOG_PREFIX = '[veltora-rest]';

function pageFetch(): FetchImpl {
  return (url, init) => globalThis.fetch(url, init);
}

// ---- Multipart

export interface MultipartPart {
  name: string;
  fileName: string;
  contentType: string;
  bytes: Uint8Array;
}

function boundaryDigits(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, '');
  const hex = () => Math.random().toString(16).slice(2);
  return hex() + hex();
}

/** One form-data part in a body of its own, with a fresh "----veltora" boundary. */
export function buildMultipartBody(part: MultipartPart): {
  body: Uint8Array<ArrayBuffer>;
  contentType: string;
} {
  const boundary = `----veltora${boundaryDigits()}`;
  const fileName = part.fileName.replace(/["\r\n]/g, '');
  const head =
    `--${boundary}\r\n` +
    `Content-Disposition: form-data; name="${part.name}"; filename="${fileName}"\r\n` +
    `Content-Type: ${part.contentType || 'application/octet-stream'}\r\n` +
    `\r\n`;
  const tail = `\r\n--${boundary}--\r\n`;
  const encoder = new TextEncoder();
  const headBytes = encoder.encode(head);
  const tailBytes = encoder.encode(tail);
  const body = new Uint8Array(headBytes.length + part.bytes.length + tailBytes.length);
  body.set(headBytes, 0);
  body.set(part.bytes, headBytes.length);
  body.set(tailBytes, headBytes.length + part.bytes.length);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

// ---- Shapes of the operations

export interface UploadFile {
  fileName: string;
  mimeType: string;
  bytes: Uint8Array;
}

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

export interface ParsedTask {
  title: string;
  description?: string;
  dueDate?: string;
  priority?: TaskPriority;
  suggestedProjectId?: string;
}

export interface DraftReply {
  draft: string;
  remainingToday: number | null;
  dailyLimit: number | null;
}

export interface FocusBrief {
  brief: string;
  usedAi: boolean;
  remainingToday: number | null;
  dailyLimit: number | null;
}

export interface ProjectList {
  projects: Project[];
  total: number;
}

export interface AgentList {
  agents: Member[];
  /** False when the list could not be loaded. */
  complete: boolean;
}

export interface CommentQuery {
  taskId?: string;
  issueId?: string;
  thread?: string;
}

export interface CreateCommentInput {
  content: string;
  taskId?: string;
  issueId?: string;
  threadKind?: string;
  parentId?: string;
}

export interface IssueList {
  issues: Issue[];
  total: number;
}

export interface LogIssueInput {
  title: string;
  type?: string;
  severity?: string;
  projectId?: string | null;
  description?: string | null;
}

export interface ResolveIssueInput {
  resolution: string;
  status?: 'RESOLVED' | 'WONT_FIX';
}

export interface CreateIdeaInput {
  title: string;
  description?: string | null;
  projectId?: string | null;
  sourceUrl?: string | null;
}

export interface IdeaFeedbackAnswer {
  feedback: unknown;
  idea: Idea;
}

export interface PromoteIdeaAnswer {
  target: string;
  idea: Idea;
}

export interface MarkReadInput {
  all?: boolean;
  ids?: readonly string[];
}

export interface FeedbackInput {
  type: string;
  title: string;
  description: string;
  page?: string;
  app?: string;
  appVersion?: string;
  platform?: string;
}

export interface RestClient {
  listMyTasks(options?: ListMyTasksOptions): Promise<TaskList>;
  listDelegatedToAgents(options?: { limit?: number; includeDoneSince?: string }): Promise<TaskList>;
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
  parseTask(text: string): Promise<ParsedTask>;
  draftReply(taskId: string): Promise<DraftReply>;
  focusBrief(input: { today: string; projectId?: string | null }): Promise<FocusBrief>;
  listTaskAttachments(taskId: string): Promise<Attachment[]>;
  uploadTaskAttachment(taskId: string, file: UploadFile): Promise<Attachment>;
  downloadTaskAttachment(taskId: string, attachmentId: string): Promise<Uint8Array>;
  deleteTaskAttachment(taskId: string, attachmentId: string): Promise<void>;

  listProjects(): Promise<ProjectList>;
  getProjectMembers(projectId: string): Promise<Member[]>;
  listOrgAgents(): Promise<AgentList>;
  listComments(query: CommentQuery): Promise<Comment[]>;
  createComment(input: CreateCommentInput): Promise<Comment>;

  listIssues(filter?: Record<string, unknown>, limit?: number): Promise<IssueList>;
  getIssue(id: string): Promise<Issue>;
  logIssue(input: LogIssueInput): Promise<Issue>;
  updateIssue(id: string, changes: Record<string, unknown>): Promise<Issue>;
  resolveIssue(id: string, input: ResolveIssueInput): Promise<Issue>;
  moveIssueToProject(id: string, projectId: string | null): Promise<Issue>;
  listIssueAttachments(issueId: string): Promise<Attachment[]>;
  uploadIssueAttachment(issueId: string, file: UploadFile): Promise<Attachment>;
  downloadIssueAttachment(issueId: string, attachmentId: string): Promise<Uint8Array>;
  deleteIssueAttachment(issueId: string, attachmentId: string): Promise<void>;

  listIdeas(filter?: Record<string, unknown>): Promise<Idea[]>;
  createIdea(input: CreateIdeaInput): Promise<Idea>;
  getIdea(id: string): Promise<Idea>;
  updateIdea(id: string, changes: Record<string, unknown>): Promise<Idea>;
  ideaFeedback(id: string): Promise<IdeaFeedbackAnswer>;
  promoteIdea(id: string, input: { target: 'task'; projectId: string }): Promise<PromoteIdeaAnswer>;
  deleteIdea(id: string): Promise<void>;

  listCompanionNotifications(): Promise<CompanionNotificationList>;
  markCompanionNotificationsRead(input: MarkReadInput): Promise<{ updated: number }>;
  submitFeedback(input: FeedbackInput): Promise<{ id: string }>;
}

// ---- Helpers of the operations

const enc = encodeURIComponent;

/** A form-encoded query of the entries that are set; "" when none is. */
function queryOf(entries: [string, unknown][]): string {
  const params = new URLSearchParams();
  for (const [key, value] of entries) params.append(key, String(value));
  const text = params.toString();
  return text ? `?${text}` : '';
}

function given(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

/** A filter object's entries whose value is set: not empty, zero, false or null. */
function setEntries(filter: Record<string, unknown> | undefined): [string, unknown][] {
  return Object.entries(filter ?? {}).filter(
    ([, value]) =>
      value !== undefined && value !== null && value !== '' && value !== 0 && value !== false,
  );
}

function taskListOf(answer: unknown): Task[] {
  return arrayOf(answer).map(normalizeTask);
}

/**
 * Adds the service's remedy to the message of a failed AI call, once. The body's `error` in the
 * copy carries it too: readers of a thrown value (`errorMessage`) take the text from there first.
 */
function withRemedy(error: unknown): unknown {
  if (!isApiError(error) || !error.message) return error;
  const body = record(error.data);
  const remedy = body.remedy;
  if (typeof remedy !== 'string' || remedy === '' || error.message.includes(remedy)) return error;
  const message = `${error.message}. ${remedy}`;
  const data = typeof body.error === 'string' ? { ...body, error: message } : error.data;
  return { ...error, message, data };
}

async function withAiRemedy<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw withRemedy(error);
  }
}

function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}

// ---- The client

export function createRestClient(options: RestClientOptions): RestClient {
  const baseUrl = options.baseUrl.replace(/\/+$/, '');
  const fetchImpl = options.fetchImpl ?? pageFetch();
  const clientTimeout = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;

  async function requireToken(): Promise<string> {
    const token = await options.getToken();
    if (!token) throw noTokenError();
    return token;
  }

  function baseHeaders(token: string): Record<string, string> {
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    if (options.clientName) headers['X-Veltora-Client'] = options.clientName;
    return headers;
  }

  /**
   * Sends one request under an abort timer and throws for a non-2xx answer. `read` runs under
   * the same timer: a time-out while reading the body surfaces as the fetch function's abort error.
   */
  async function send<T>(
    path: string,
    method: string,
    headers: Record<string, string>,
    body: string | Uint8Array<ArrayBuffer> | undefined,
    timeoutMs: number,
    read: (res: FetchResponse) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      let res: FetchResponse;
      try {
        const init: FetchInit = { method, headers, signal: controller.signal };
        if (body !== undefined) init.body = body;
        res = await fetchImpl(baseUrl + path, init);
      } catch (error) {
        if (timedOut) {
          console.error(`${LOG_PREFIX} ${method} ${path} -> timed out after ${timeoutMs}ms`);
          throw timeoutError();
        }
        throw error;
      }
      if (res.status < 200 || res.status > 299) {
        let text = '';
        try {
          text = await res.text();
        } catch {
          text = '';
        }
        let data: unknown = null;
        try {
          data = text === '' ? null : (JSON.parse(text) as unknown);
        } catch {
          data = null;
        }
        console.error(`${LOG_PREFIX} ${method} ${path} -> HTTP ${res.status}`, text.slice(0, 500));
        const fields = record(data);
        const error: ApiError = {
          status: res.status,
          code: typeof fields.code === 'string' ? fields.code : null,
          message: typeof fields.error === 'string' ? fields.error : requestFailedText(res.status),
          data,
        };
        throw error;
      }
      return await read(res);
    } finally {
      clearTimeout(timer);
    }
  }

  /** The body as JSON; 204 and an empty body answer nothing. */
  async function readJson(res: FetchResponse): Promise<unknown> {
    if (res.status === 204) return undefined;
    const text = await res.text();
    if (text === '') return undefined;
    return JSON.parse(text) as unknown;
  }

  async function requestJson(
    path: string,
    init: { method?: string; body?: unknown; timeoutMs?: number } = {},
  ): Promise<unknown> {
    const token = await requireToken();
    const method = init.method ?? 'GET';
    const headers = baseHeaders(token);
    let body: string | undefined;
    if (init.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(init.body);
    }
    return send(path, method, headers, body, init.timeoutMs ?? clientTimeout, readJson);
  }

  async function requestRaw<T>(
    path: string,
    init: { method: string; body: Uint8Array<ArrayBuffer>; contentType?: string; accept?: string },
    read: (res: FetchResponse) => Promise<T>,
  ): Promise<T> {
    const token = await requireToken();
    const headers = baseHeaders(token);
    if (init.contentType) headers['Content-Type'] = init.contentType;
    if (init.accept) headers.Accept = init.accept;
    return send(path, init.method, headers, init.body, UPLOAD_TIMEOUT_MS, read);
  }

  async function download(path: string): Promise<Uint8Array> {
    const token = await requireToken();
    if (!options.fetchBinary) throw new Error('This client has no binary download');
    return options.fetchBinary(baseUrl + path, token);
  }

  async function upload(path: string, file: UploadFile): Promise<Attachment> {
    const { body, contentType } = buildMultipartBody({
      name: 'file',
      fileName: file.fileName,
      contentType: file.mimeType,
      bytes: file.bytes,
    });
    const answer = await requestRaw(
      path,
      { method: 'POST', body, contentType, accept: 'application/json' },
      readJson,
    );
    return normalizeAttachment(answer);
  }

  async function currentUserId(): Promise<string | undefined> {
    if (!options.getUserId) return undefined;
    try {
      return (await options.getUserId()) || undefined;
    } catch {
      return undefined;
    }
  }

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

  const client: RestClient = {
    async listMyTasks({ limit = 50, search, includeDoneSince } = {}) {
      const entries: [string, unknown][] = [['limit', limit]];
      if (given(search)) entries.push(['search', search]);
      if (given(includeDoneSince)) entries.push(['includeDoneSince', includeDoneSince]);
      const tasks = taskListOf(await requestJson(`/tasks/mine${queryOf(entries)}`));
      return { tasks, total: tasks.length };
    },

    async listDelegatedToAgents({ limit = 25, includeDoneSince } = {}) {
      const entries: [string, unknown][] = [['limit', limit]];
      if (given(includeDoneSince)) entries.push(['includeDoneSince', includeDoneSince]);
      const tasks = taskListOf(await requestJson(`/tasks/delegated-to-agents${queryOf(entries)}`));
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
        const userId = await currentUserId();
        if (userId) body.assigneeId = userId;
      }
      return normalizeTask(await requestJson('/tasks', { method: 'POST', body }));
    },

    async updateTask(id, patch) {
      return normalizeTask(await requestJson(`/tasks/${enc(id)}`, { method: 'PUT', body: patch }));
    },

    async completeTask(id) {
      return client.updateTask(id, { status: 'DONE', progress: 100 });
    },

    async reopenTask(id) {
      return client.updateTask(id, { status: 'IN_PROGRESS' });
    },

    async reassignTask(id, assigneeId) {
      return client.updateTask(id, { assigneeId });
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

    async parseTask(text) {
      const answer = record(
        await requestJson('/tasks/parse-nl', {
          method: 'POST',
          body: { text },
          timeoutMs: AI_TIMEOUT_MS,
        }),
      );
      const parsed: ParsedTask = { title: isSet(answer.title) ? asText(answer.title) : text };
      if (typeof answer.description === 'string' && answer.description !== '') {
        parsed.description = answer.description;
      }
      if (typeof answer.dueDate === 'string' && answer.dueDate !== '') {
        parsed.dueDate = answer.dueDate.slice(0, 10);
      }
      if (
        typeof answer.priority === 'string' &&
        (taskPriorities as readonly string[]).includes(answer.priority)
      ) {
        parsed.priority = answer.priority as TaskPriority;
      }
      if (typeof answer.suggestedProjectId === 'string' && answer.suggestedProjectId !== '') {
        parsed.suggestedProjectId = answer.suggestedProjectId;
      }
      return parsed;
    },

    draftReply(taskId) {
      return withAiRemedy(async () => {
        const answer = record(
          await requestJson(`/tasks/${enc(taskId)}/draft-reply`, {
            method: 'POST',
            timeoutMs: AI_TIMEOUT_MS,
          }),
        );
        return {
          draft: typeof answer.draft === 'string' ? answer.draft : '',
          remainingToday: numberOrNull(answer.remainingToday),
          dailyLimit: numberOrNull(answer.dailyLimit),
        };
      });
    },

    focusBrief({ today, projectId }) {
      return withAiRemedy(async () => {
        const body: Record<string, unknown> = { today };
        if (given(projectId)) body.projectId = projectId;
        const answer = record(
          await requestJson('/tasks/focus-brief', {
            method: 'POST',
            body,
            timeoutMs: AI_TIMEOUT_MS,
          }),
        );
        return {
          brief: typeof answer.brief === 'string' ? answer.brief : '',
          usedAi: answer.usedAi === true,
          remainingToday: numberOrNull(answer.remainingToday),
          dailyLimit: numberOrNull(answer.dailyLimit),
        };
      });
    },

    async listTaskAttachments(taskId) {
      return arrayOf(await requestJson(`/tasks/${enc(taskId)}/attachments`)).map(
        normalizeAttachment,
      );
    },

    uploadTaskAttachment(taskId, file) {
      return upload(`/tasks/${enc(taskId)}/attachments`, file);
    },

    downloadTaskAttachment(taskId, attachmentId) {
      return download(`/tasks/${enc(taskId)}/attachments/${enc(attachmentId)}/download`);
    },

    async deleteTaskAttachment(taskId, attachmentId) {
      await requestJson(`/tasks/${enc(taskId)}/attachments/${enc(attachmentId)}`, {
        method: 'DELETE',
      });
    },

    async listProjects() {
      const answer = await requestJson('/projects');
      let items: unknown[];
      if (Array.isArray(answer)) items = answer;
      else if (isRecord(answer) && Array.isArray(answer.data)) items = answer.data;
      else throw new Error('The projects list came back in an unexpected shape.');
      const userId = await currentUserId();
      const projects = items.map((item) => normalizeProject(item, userId));
      const total = numberOrNull(record(answer).total);
      return { projects, total: total ?? projects.length };
    },

    async getProjectMembers(projectId) {
      const answer = record(await requestJson(`/projects/${enc(projectId)}`));
      const seen = new Set<string>();
      const members: Member[] = [];
      for (const item of arrayOf(answer.members)) {
        const it = record(item);
        const member = normalizeMember(isSet(it.user) ? it.user : it);
        if (member.id === '' || seen.has(member.id)) continue;
        seen.add(member.id);
        members.push(member);
      }
      return members;
    },

    async listOrgAgents() {
      try {
        const answer = record(await requestJson('/organizations/current/agents'));
        const agents = arrayOf(answer.agents)
          .map(normalizeMember)
          .filter((agent) => agent.id !== '');
        return { agents, complete: true };
      } catch {
        return { agents: [], complete: false };
      }
    },

    async listComments({ taskId, issueId, thread }) {
      const entries: [string, unknown][] = [];
      if (given(taskId)) entries.push(['taskId', taskId]);
      if (given(issueId)) entries.push(['issueId', issueId]);
      if (given(thread)) entries.push(['threadKind', thread]);
      return arrayOf(await requestJson(`/comments${queryOf(entries)}`)).map(normalizeComment);
    },

    async createComment(input) {
      const body: Record<string, unknown> = { content: input.content };
      for (const key of ['taskId', 'issueId', 'threadKind', 'parentId'] as const) {
        if (given(input[key])) body[key] = input[key];
      }
      return normalizeComment(await requestJson('/comments', { method: 'POST', body }));
    },

    async listIssues(filter, limit = 500) {
      const entries = setEntries(filter);
      entries.push(['limit', limit]);
      const answer = await requestJson(`/issues${queryOf(entries)}`);
      const items = Array.isArray(answer) ? answer : arrayOf(record(answer).issues);
      const issues = items
        .map(normalizeIssue)
        .sort((a, b) => (a.reportedAt === b.reportedAt ? 0 : a.reportedAt < b.reportedAt ? 1 : -1));
      const total = numberOrNull(record(answer).total);
      return { issues, total: total ?? issues.length };
    },

    async getIssue(id) {
      return normalizeIssue(await requestJson(`/issues/${enc(id)}`));
    },

    async logIssue(input) {
      return normalizeIssue(await requestJson('/issues', { method: 'POST', body: input }));
    },

    async updateIssue(id, changes) {
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}`, { method: 'PUT', body: changes }),
      );
    },

    async resolveIssue(id, { resolution, status }) {
      const body = { resolution, status: status === 'WONT_FIX' ? 'WONT_FIX' : 'RESOLVED' };
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}/resolve`, { method: 'POST', body }),
      );
    },

    async moveIssueToProject(id, projectId) {
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}/move`, { method: 'POST', body: { projectId } }),
      );
    },

    async listIssueAttachments(issueId) {
      return arrayOf(await requestJson(`/issues/${enc(issueId)}/attachments`)).map(
        normalizeAttachment,
      );
    },

    uploadIssueAttachment(issueId, file) {
      return upload(`/issues/${enc(issueId)}/attachments`, file);
    },

    downloadIssueAttachment(issueId, attachmentId) {
      return download(`/issues/${enc(issueId)}/attachments/${enc(attachmentId)}/download`);
    },

    async deleteIssueAttachment(issueId, attachmentId) {
      await requestJson(`/issues/${enc(issueId)}/attachments/${enc(attachmentId)}`, {
        method: 'DELETE',
      });
    },

    async listIdeas(filter) {
      return arrayOf(await requestJson(`/ideas${queryOf(setEntries(filter))}`)).map(normalizeIdea);
    },

    async createIdea(input) {
      const body: Record<string, unknown> = { title: input.title };
      for (const key of ['description', 'projectId', 'sourceUrl'] as const) {
        if (given(input[key])) body[key] = input[key];
      }
      return normalizeIdea(await requestJson('/ideas', { method: 'POST', body }));
    },

    async getIdea(id) {
      return normalizeIdea(await requestJson(`/ideas/${enc(id)}`));
    },

    async updateIdea(id, changes) {
      return normalizeIdea(
        await requestJson(`/ideas/${enc(id)}`, { method: 'PUT', body: changes }),
      );
    },

    async ideaFeedback(id) {
      const answer = record(
        await requestJson(`/ideas/${enc(id)}/feedback`, {
          method: 'POST',
          timeoutMs: AI_TIMEOUT_MS,
        }),
      );
      return { feedback: answer.feedback, idea: normalizeIdea(answer.idea) };
    },

    async promoteIdea(id, input) {
      const answer = record(
        await requestJson(`/ideas/${enc(id)}/promote`, { method: 'POST', body: input }),
      );
      return {
        target: typeof answer.target === 'string' ? answer.target : '',
        idea: normalizeIdea(answer.idea),
      };
    },

    async deleteIdea(id) {
      // Encoded like every other id in a path: an id with "/" or "?" must not change the route.
      await requestJson(`/ideas/${enc(id)}`, { method: 'DELETE' });
    },

    async listCompanionNotifications() {
      return normalizeCompanionNotificationList(await requestJson('/notifications/companion'));
    },

    async markCompanionNotificationsRead({ all, ids }) {
      const body = all ? { all: true } : ids && ids.length > 0 ? { ids: [...ids] } : {};
      const answer = record(
        await requestJson('/notifications/companion/read', { method: 'POST', body }),
      );
      return { updated: typeof answer.updated === 'number' ? answer.updated : 0 };
    },

    async submitFeedback(input) {
      const body: Record<string, unknown> = {
        type: input.type,
        title: input.title.trim(),
        description: input.description.trim(),
      };
      if (given(input.page)) body.page = cut(input.page!, 500);
      if (given(input.app)) body.app = input.app;
      if (given(input.appVersion)) body.appVersion = cut(input.appVersion!, 40);
      if (given(input.platform)) body.platform = cut(input.platform!, 120);
      const answer = record(await requestJson('/feedback/companion', { method: 'POST', body }));
      return { id: typeof answer.id === 'string' ? answer.id : '' };
    },
  };
  return client;
}
