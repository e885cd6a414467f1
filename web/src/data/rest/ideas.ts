// Ideas: listing, capturing, changing, AI feedback, promotion to a task, deletion.

import { normalizeIdea, type Idea } from '../ideaModel';
import { arrayOf, record } from '../normalize';
import { AI_TIMEOUT_MS, enc, given, queryOf, setEntries, type RequestCore } from './core';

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

export interface IdeasApi {
  listIdeas(filter?: Record<string, unknown>): Promise<Idea[]>;
  createIdea(input: CreateIdeaInput): Promise<Idea>;
  getIdea(id: string): Promise<Idea>;
  updateIdea(id: string, changes: Record<string, unknown>): Promise<Idea>;
  ideaFeedback(id: string): Promise<IdeaFeedbackAnswer>;
  promoteIdea(id: string, input: { target: 'task'; projectId: string }): Promise<PromoteIdeaAnswer>;
  deleteIdea(id: string): Promise<void>;
}

export function ideasApi({ requestJson }: RequestCore): IdeasApi {
  return {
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
  };
}
