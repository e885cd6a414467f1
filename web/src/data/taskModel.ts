// The page's objects of the task domain and their normalisers, plus the display helpers the task
// views share. Everything here is pure and never throws on bad input.

import {
  asText,
  isRecord,
  isSet,
  numberOrNull,
  record,
  textOrEmpty,
  textOrNull,
} from './normalize';

export const taskStatuses = ['TODO', 'IN_PROGRESS', 'REVIEW', 'DONE', 'BLOCKED'] as const;
export type TaskStatus = (typeof taskStatuses)[number];

export const taskPriorities = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'] as const;
export type TaskPriority = (typeof taskPriorities)[number];

export interface TaskProject {
  id: string;
  name: string;
  color: string | null;
  status?: string;
}

export interface TaskParent {
  id: string;
  title: string;
}

export interface TaskAssignee {
  id: string;
  name: string;
}

export interface Task {
  id: string;
  title: string;
  description: string | null;
  status: TaskStatus;
  priority: TaskPriority;
  /** YMD or null. */
  dueDate: string | null;
  progress: number;
  completedAt: string | null;
  project: TaskProject;
  parent: TaskParent | null;
  hasSubtasks?: boolean;
  openSubtaskCount?: number;
  sourceUrl: string | null;
  isRecurring?: boolean;
  /** Absent: unknown; null: unassigned. */
  assignee?: TaskAssignee | null;
}

export interface Project {
  id: string;
  name: string;
  status: string;
  /** Only when the current user's id is known. */
  isMine?: boolean;
  color: string | null;
  currency: string | null;
  progress: number | null;
  startDate: string | null;
  endDate: string | null;
  description: string | null;
  taskCount: number | null;
  ownerName: string | null;
}

export interface Member {
  id: string;
  name: string;
  email: string;
  isAgentPersona: boolean;
}

export interface CommentAuthor {
  id: string;
  name: string;
  email: string;
  avatar: string | null;
  isAgentPersona: boolean;
}

export interface Comment {
  id: string;
  content: string;
  createdAt: string;
  threadKind: 'AGENT' | null;
  author: CommentAuthor;
}

export interface AttachmentUploader {
  id: string;
  name: string;
  avatar: unknown;
  isAgentPersona: boolean;
}

export interface Attachment {
  id: string;
  fileName: string;
  mimeType: string;
  size: number;
  createdAt: string;
  uploadedBy: AttachmentUploader | null;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value)
    ? (value as T)
    : fallback;
}

export function normalizeTaskStatus(value: unknown): TaskStatus {
  return oneOf(value, taskStatuses, 'TODO');
}

export function normalizeTaskPriority(value: unknown): TaskPriority {
  return oneOf(value, taskPriorities, 'MEDIUM');
}

export function normalizeTask(input: unknown): Task {
  const t = record(input);
  const project = record(t.project);
  const task: Task = {
    id: asText(t.id),
    title: asText(t.title),
    description: textOrNull(t.description),
    status: normalizeTaskStatus(t.status),
    priority: normalizeTaskPriority(t.priority),
    dueDate: isSet(t.dueDate) && asText(t.dueDate) !== '' ? asText(t.dueDate).slice(0, 10) : null,
    progress: typeof t.progress === 'number' ? t.progress : 0,
    completedAt: t.completedAt === undefined ? null : (t.completedAt as string | null),
    project: {
      id: asText(t.projectId ?? project.id ?? ''),
      name: asText(t.projectName ?? project.name ?? ''),
      color: (project.color ?? t.projectColor ?? null) as string | null,
    },
    parent: null,
    sourceUrl: textOrNull(t.sourceUrl),
  };
  if (typeof project.status === 'string') task.project.status = project.status;

  const parent = t.parent;
  if (isRecord(parent) && isSet(parent.id)) {
    task.parent = { id: asText(parent.id), title: asText(parent.title) };
  } else if (isSet(t.parentId) && t.parentId !== '') {
    task.parent = { id: asText(t.parentId), title: asText(t.parentTitle) };
  }

  if (typeof t.hasSubtasks === 'boolean') task.hasSubtasks = t.hasSubtasks;
  if (typeof t.openSubtaskCount === 'number') task.openSubtaskCount = t.openSubtaskCount;

  if (isSet(t.isRecurring)) task.isRecurring = Boolean(t.isRecurring);
  else if (isSet(t.recurringRule)) task.isRecurring = true;

  if ('assignee' in t && t.assignee !== undefined) {
    const assignee = t.assignee;
    task.assignee =
      isRecord(assignee) && isSet(assignee.id)
        ? { id: asText(assignee.id), name: asText(assignee.name) }
        : null;
  }
  return task;
}

function ymdOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value.slice(0, 10) : null;
}

/** A project as the page holds it; `isMine` needs the current user's id. */
export function normalizeProject(input: unknown, userId?: string | null): Project {
  const p = record(input);
  const owner = record(p.owner);
  const project: Project = {
    id: asText(p.id),
    name: asText(p.name),
    status: asText(p.status),
    color: textOrNull(p.color),
    currency: textOrNull(p.currency),
    progress: numberOrNull(p.progress),
    startDate: ymdOrNull(p.startDate),
    endDate: ymdOrNull(p.endDate),
    description:
      typeof p.description === 'string' && /\S/.test(p.description) ? p.description : null,
    taskCount: numberOrNull(record(p._count).tasks),
    ownerName: textOrNull(owner.name),
  };
  if (userId) {
    const ownerId = isSet(p.ownerId) ? asText(p.ownerId) : asText(owner.id);
    const members = Array.isArray(p.members) ? p.members : [];
    project.isMine =
      ownerId === userId ||
      members.some((m) => {
        const member = record(m);
        const id = isSet(member.userId) ? member.userId : record(member.user).id;
        return asText(id) === userId;
      });
  }
  return project;
}

export function normalizeMember(input: unknown): Member {
  const m = record(input);
  return {
    id: asText(m.id),
    name: asText(m.name),
    email: asText(m.email),
    isAgentPersona: m.isAgentPersona === true,
  };
}

export function normalizeComment(input: unknown): Comment {
  const c = record(input);
  const author = record(c.author);
  return {
    id: asText(c.id),
    content: commentHtmlToText(asText(c.content)),
    createdAt: asText(c.createdAt),
    threadKind: c.threadKind === 'AGENT' ? 'AGENT' : null,
    author: {
      id: asText(author.id),
      name: asText(author.name),
      email: asText(author.email),
      avatar: textOrNull(author.avatar),
      isAgentPersona: author.isAgentPersona === true,
    },
  };
}

export function normalizeAttachment(input: unknown): Attachment {
  const a = record(input);
  const size = Number(a.size);
  const by = a.uploadedBy;
  return {
    id: asText(a.id),
    fileName: typeof a.fileName === 'string' ? a.fileName : 'file',
    mimeType: typeof a.mimeType === 'string' ? a.mimeType : 'application/octet-stream',
    size: Number.isFinite(size) ? size : 0,
    createdAt: textOrEmpty(a.createdAt),
    uploadedBy: isRecord(by)
      ? {
          id: asText(by.id),
          name: textOrEmpty(by.name),
          avatar: by.avatar ?? null,
          isAgentPersona: by.isAgentPersona === true,
        }
      : null,
  };
}

// ---- Labels and colours

export interface BadgeStyle {
  label: string;
  family: string;
  /** Text colour on the pale tint in the light theme. */
  color: string;
  /** Utility classes of the badge in both themes. */
  className: string;
}

function badge(label: string, family: string, color: string, className: string): BadgeStyle {
  return { label, family, color, className };
}

// Class names written out in full so the stylesheet build finds them.
const priorityStyles: Record<TaskPriority, BadgeStyle> = {
  CRITICAL: badge(
    'Critical',
    'red',
    '#b91c1c',
    'bg-red-100 text-red-700 dark:bg-red-500/15 dark:text-red-300',
  ),
  HIGH: badge(
    'High',
    'amber',
    '#b45309',
    'bg-amber-100 text-amber-700 dark:bg-amber-500/15 dark:text-amber-300',
  ),
  MEDIUM: badge(
    'Medium',
    'sky',
    '#0369a1',
    'bg-sky-100 text-sky-700 dark:bg-sky-500/15 dark:text-sky-300',
  ),
  LOW: badge(
    'Low',
    'slate',
    '#475569',
    'bg-slate-100 text-slate-600 dark:bg-slate-500/15 dark:text-slate-300',
  ),
};

const statusStyles: Record<TaskStatus, BadgeStyle> = {
  TODO: badge(
    'To do',
    'slate',
    '#475569',
    'bg-slate-100 text-slate-600 dark:bg-slate-500/15 dark:text-slate-300',
  ),
  IN_PROGRESS: badge(
    'In progress',
    'indigo',
    '#4338ca',
    'bg-indigo-100 text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300',
  ),
  REVIEW: badge(
    'Review',
    'violet',
    '#6d28d9',
    'bg-violet-100 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300',
  ),
  DONE: badge(
    'Done',
    'emerald',
    '#047857',
    'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300',
  ),
  BLOCKED: badge(
    'Blocked',
    'rose',
    '#be123c',
    'bg-rose-100 text-rose-700 dark:bg-rose-500/15 dark:text-rose-300',
  ),
};

export function priorityStyle(priority: unknown): BadgeStyle {
  return priorityStyles[normalizeTaskPriority(priority)];
}

export function taskStatusStyle(status: unknown): BadgeStyle {
  return statusStyles[normalizeTaskStatus(status)];
}

export type ListDensity = 'compact' | 'comfortable';

export const rowDividerClass = 'divide-y divide-slate-100 dark:divide-slate-800';

export function listDividerClass(density: ListDensity = 'compact'): string {
  return density === 'comfortable'
    ? 'divide-y divide-slate-200 dark:divide-slate-700'
    : rowDividerClass;
}

export const taskRowClass = 'w-full rounded-md px-2 hover:bg-slate-50 dark:hover:bg-slate-800/60';

// ---- Display helpers

/** "12 B", "4 KB", "3.5 MB", "12 MB"; the empty text for a negative or non-finite size. */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  const mib = bytes / (1024 * 1024);
  return mib < 10 ? `${mib.toFixed(1)} MB` : `${Math.round(mib)} MB`;
}

const imageMimeTypes = new Set([
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/bmp',
  'image/avif',
]);

export function isImageAttachment(attachment: { mimeType: string }): boolean {
  return imageMimeTypes.has(attachment.mimeType.toLowerCase());
}

export type AttachmentPreviewKind = 'image' | 'pdf' | 'none';

export function attachmentPreviewKind(attachment: { mimeType: string }): AttachmentPreviewKind {
  if (isImageAttachment(attachment)) return 'image';
  if (attachment.mimeType.trim().toLowerCase() === 'application/pdf') return 'pdf';
  return 'none';
}

export function canPreviewAttachment(attachment: { mimeType: string }): boolean {
  return attachmentPreviewKind(attachment) !== 'none';
}

/** The host (with its port) of an http(s) URL, else null. */
export function hostOf(url: unknown): string | null {
  if (typeof url !== 'string' || url === '') return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.host : null;
  } catch {
    return null;
  }
}

export function assigneeLabel(
  assignee: TaskAssignee | null | undefined,
  currentUserId?: string | null,
): string {
  if (assignee === undefined) return 'You';
  if (assignee === null) return 'Unassigned';
  if (currentUserId && assignee.id === currentUserId) return 'You';
  return assignee.name.trim() || 'Someone else';
}

export function avatarInitials(name: unknown): string {
  const words = (typeof name === 'string' ? name : '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return Array.from(words[0]!).slice(0, 2).join('').toUpperCase();
  const first = Array.from(words[0]!)[0] ?? '';
  const last = Array.from(words[words.length - 1]!)[0] ?? '';
  return (first + last).toUpperCase();
}

/** The first list, then the items of the second whose id the first does not have. */
export function mergeById<T extends { id: string }>(
  first: readonly T[],
  second: readonly T[],
): T[] {
  const seen = new Set(first.map((item) => item.id));
  return [...first, ...second.filter((item) => !seen.has(item.id))];
}

/** Projects one may still file work under, plus the selected one whatever its status. */
export function pickableProjects<T extends { id: string; status: string }>(
  projects: readonly T[],
  selectedId?: string | null,
): T[] {
  return projects.filter((p) => {
    const status = p.status.toUpperCase();
    return (
      (status !== 'COMPLETED' && status !== 'CANCELLED') || (!!selectedId && p.id === selectedId)
    );
  });
}

// ---- Comment HTML to text

const BLOCK_TAGS = 'p|div|h[1-6]|ul|ol|blockquote|pre';

function looksLikeHtml(text: string): boolean {
  const open = new RegExp(`^\\s*<(${BLOCK_TAGS})(?:\\s[^>]*)?>`, 'i').exec(text);
  if (!open) return false;
  return new RegExp(`</${open[1]}\\s*>`, 'i').test(text);
}

/** Decodes the entities comments carry; the ampersand last, so an escaped escape decodes once. */
export function decodeHtmlEntities(text: string): string {
  return text
    .replace(/&nbsp;/gi, ' ')
    .replace(/&lt;/gi, '<')
    .replace(/&gt;/gi, '>')
    .replace(/&quot;/gi, '"')
    .replace(/&#0?39;|&apos;/gi, "'")
    .replace(/&#(\d+);/g, (_m, digits: string) => {
      const code = Number(digits);
      return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    })
    .replace(/&amp;/gi, '&');
}

function convertLinks(html: string): string {
  const openTag = /<a(\s[^>]{0,2000})?>/gi;
  const closeTag = /<\/a\s*>/gi;
  const hrefAttr = /\bhref\s*=\s*(?:"([^"]{0,2048})"|'([^']{0,2048})')/i;
  let out = '';
  let pos = 0;
  for (;;) {
    openTag.lastIndex = pos;
    const open = openTag.exec(html);
    if (!open) break;
    closeTag.lastIndex = open.index + open[0].length;
    const close = closeTag.exec(html);
    if (!close) break;
    const href = hrefAttr.exec(open[1] ?? '');
    if (!href) {
      // Left for the tag stripping, which keeps the inner text.
      out += html.slice(pos, open.index + open[0].length);
      pos = open.index + open[0].length;
      continue;
    }
    const url = href[1] ?? href[2] ?? '';
    const inner = html
      .slice(open.index + open[0].length, close.index)
      .replace(/<[^>]*>/g, '')
      .replace(/\s+/g, ' ')
      .trim();
    let replacement: string;
    if (url === '' || url.startsWith('#')) replacement = inner;
    else if (inner === '' || decodeHtmlEntities(inner) === decodeHtmlEntities(url))
      replacement = url;
    else replacement = `${inner} (${url})`;
    out += html.slice(pos, open.index) + replacement;
    pos = close.index + close[0].length;
  }
  return out + html.slice(pos);
}

/** Rich comments arrive as HTML; the page shows them as plain text with links written out. */
export function commentHtmlToText(text: string): string {
  if (!looksLikeHtml(text)) return text;
  let s = text.replace(/\r/g, '').replace(/<!--[\s\S]*?-->/g, '');
  s = convertLinks(s);
  s = s.replace(/<br\s*\/?>/gi, '\n').replace(/<li(?:\s[^>]*)?>/gi, '\n- ');
  s = s
    .replace(new RegExp(`</(?:${BLOCK_TAGS})\\s*>`, 'gi'), '\n')
    .replace(/<(?:p|div|h[1-6]|blockquote|pre)(?:\s[^>]*)?>/gi, '\n');
  s = s.replace(/<[^>]*>/g, '');
  s = decodeHtmlEntities(s);
  return s
    .split('\n')
    .map((line) => line.replace(/[ \t]+/g, ' ').trim())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
