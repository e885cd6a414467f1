// Turning one line of plain language into a task: the local parser that always runs, the AI parse
// merged over it with its fallbacks, pasted lists, and the drafts for reporting AI text.

import { localYmd } from './dates';
import { record } from './normalize';
import type { ParsedTask } from './rest/ai';
import type { RestClient } from './rest/client';
import type { FeedbackDraft } from './rest/feedback';
import type { TaskPriority } from './taskModel';

export type { ParsedTask } from './rest/ai';

export type AiUnavailableReason = 'quota' | 'disabled' | 'timeout' | 'offline' | 'error';

export interface AiParseResult {
  result: ParsedTask;
  usedAi: boolean;
  aiUnavailable: AiUnavailableReason | null;
  aiErrorDetail: string | null;
}

export interface ParseProject {
  id: string;
  name: string;
}

const priorityRules: [RegExp, TaskPriority][] = [
  [/\b(?:urgent|asap|critical)\b/i, 'CRITICAL'],
  [/!!!/, 'CRITICAL'],
  [/\bhigh[\s-]*(?:priority|prio)\b/i, 'HIGH'],
  [/\bimportant\b/i, 'HIGH'],
  [/\bp1\b/i, 'HIGH'],
  [/!!/, 'HIGH'],
  [/\blow[\s-]*(?:priority|prio)\b/i, 'LOW'],
  [/\b(?:whenever|someday)\b/i, 'LOW'],
];

const weekdays = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];

/** The local date `days` after the local date of `now`. */
function localDatePlus(now: Date, days: number): string {
  return localYmd(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
}

const dueRules: [RegExp, (match: RegExpExecArray, now: Date) => number][] = [
  [/\b(?:today|tonight)\b/i, () => 0],
  [/\btomorrow\b/i, () => 1],
  [/\bnext\s+week\b/i, () => 7],
  [/\bin\s+(\d{1,3})\s+days?\b/i, (m) => Number(m[1])],
  [
    /\b(?:next\s+)?(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\b/i,
    (m, now) => {
      const target = weekdays.indexOf(m[1]!.toLowerCase());
      const ahead = (target - now.getDay() + 7) % 7;
      return ahead === 0 ? 7 : ahead;
    },
  ],
];

/** The parser that needs nothing but the text: priority, due date, project and a clean title. */
export function parseTaskLocally(
  text: string,
  projects: readonly ParseProject[] = [],
  now: Date = new Date(),
): ParsedTask {
  const trimmed = text.trim();
  const [first = '', ...others] = trimmed.split(/\r?\n/);
  let line = first;
  const parsed: ParsedTask = { title: '' };
  const description = others.join('\n').trim();
  if (description) parsed.description = description;

  for (const [pattern, priority] of priorityRules) {
    if (pattern.test(line)) {
      parsed.priority = priority;
      line = line.replace(pattern, ' ');
      break;
    }
  }

  for (const [pattern, daysAhead] of dueRules) {
    const match = pattern.exec(line);
    if (match) {
      parsed.dueDate = localDatePlus(now, daysAhead(match, now));
      line = line.replace(pattern, ' ');
      break;
    }
  }

  const lower = line.toLowerCase();
  for (const project of projects) {
    const name = project.name.trim().toLowerCase();
    if (name.length >= 3 && lower.includes(name)) {
      parsed.suggestedProjectId = project.id;
      break;
    }
  }

  let title = line
    .replace(/\s+/g, ' ')
    .replace(/^[ ,;:.!-]+|[ ,;:.!-]+$/g, '')
    .trim();
  title = title ? title.charAt(0).toUpperCase() + title.slice(1) : trimmed;
  parsed.title = title;
  return parsed;
}

/** Why an AI call failed, from its status and code. */
export function classifyAiFailure(error: unknown): {
  reason: AiUnavailableReason;
  detail: string | null;
} {
  const e = record(error);
  const status = typeof e.status === 'number' ? e.status : null;
  const code = typeof e.code === 'string' ? e.code : null;
  if (status === 402 || code === 'aiQuotaExceeded') return { reason: 'quota', detail: null };
  if (code === 'AI_ENDPOINT_DISABLED' || code === 'AI_DISABLED_FOR_TENANT') {
    return { reason: 'disabled', detail: null };
  }
  if (code === 'TIMEOUT') return { reason: 'timeout', detail: null };
  if (status === null || status === 0) return { reason: 'offline', detail: null };
  return { reason: 'error', detail: `HTTP ${status}${code ? ` ${code}` : ''}` };
}

export function aiUnavailableText(reason: AiUnavailableReason, detail?: string | null): string {
  switch (reason) {
    case 'quota':
      return "You're out of AI tokens";
    case 'disabled':
      return 'AI task parsing is switched off for your organization';
    case 'timeout':
      return 'The AI took too long to answer';
    case 'offline':
      return "Couldn't reach Veltora";
    default:
      return detail ? `AI is unavailable (${detail})` : 'AI is unavailable';
  }
}

/** The local parse, improved by the service's AI when it helps; never throws. */
export async function parseWithAi(
  text: string,
  projects: readonly ParseProject[],
  client: Pick<RestClient, 'parseTask'>,
): Promise<AiParseResult> {
  const local = parseTaskLocally(text, projects);
  let ai: ParsedTask;
  try {
    ai = await client.parseTask(text);
  } catch (error) {
    const { reason, detail } = classifyAiFailure(error);
    return { result: local, usedAi: false, aiUnavailable: reason, aiErrorDetail: detail };
  }
  const helped =
    ai.dueDate !== undefined ||
    ai.priority !== undefined ||
    ai.description !== undefined ||
    ai.suggestedProjectId !== undefined;
  if (!helped) return { result: local, usedAi: false, aiUnavailable: null, aiErrorDetail: null };
  const merged: ParsedTask = { ...local };
  if (ai.title.trim()) merged.title = ai.title.trim();
  if (ai.dueDate !== undefined) merged.dueDate = ai.dueDate;
  if (ai.priority !== undefined) merged.priority = ai.priority;
  if (ai.description !== undefined) merged.description = ai.description;
  if (ai.suggestedProjectId !== undefined && projects.some((p) => p.id === ai.suggestedProjectId)) {
    merged.suggestedProjectId = ai.suggestedProjectId;
  }
  return { result: merged, usedAi: true, aiUnavailable: null, aiErrorDetail: null };
}

/** The lines of a pasted list, without bullets or numbering, at most `max`. */
export function splitPastedLines(text: string, max = 50): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/^(?:[-*\u2022]|\d+[.)])\s*/, '').trim())
    .filter((line) => line !== '')
    .slice(0, max);
}

// ---- Reporting AI-generated text

export type AiReportSurface = 'focus-brief' | 'draft-reply';

export const aiReportSurfaceLabels: Record<AiReportSurface, string> = {
  'focus-brief': 'Focus brief ("What should I focus on?")',
  'draft-reply': 'AI-drafted reply',
};

export function aiReportPage(surface: AiReportSurface): string {
  return `ai-content:${surface}`;
}

export const aiReportGeneralPage = 'ai-content:general';

export const aiReportDraft: FeedbackDraft = {
  type: 'BUG',
  title: 'Report AI content',
  description:
    'What was wrong, and which AI feature produced it?\n\n\n' +
    '--- Paste what the AI generated below, if you still have it ---\n',
};

export function aiReportDraftFor(surface: AiReportSurface, generated: string): FeedbackDraft {
  const text = generated.trim();
  return {
    type: 'BUG',
    title: `Report AI content: ${aiReportSurfaceLabels[surface]}`,
    description:
      'What was wrong with this? (please describe)\n\n\n' +
      '--- The AI generated the following ---\n' +
      (text || '(the output was empty)'),
  };
}
