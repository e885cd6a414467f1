// The service's AI helpers: parsing a typed task, drafting a reply, the focus brief.

import { asText, isSet, numberOrNull, record } from '../normalize';
import { taskPriorities, type TaskPriority } from '../taskModel';
import { AI_TIMEOUT_MS, enc, given, withAiRemedy, type RequestCore } from './core';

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

export interface AiApi {
  parseTask(text: string): Promise<ParsedTask>;
  draftReply(taskId: string): Promise<DraftReply>;
  focusBrief(input: { today: string; projectId?: string | null }): Promise<FocusBrief>;
}

export function aiApi({ requestJson }: RequestCore): AiApi {
  return {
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
  };
}
