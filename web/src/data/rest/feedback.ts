// Feedback the user sends about the companion.

import { record } from '../normalize';
import { cut, given, type RequestCore } from './core';

export const feedbackTypes = ['BUG', 'FEATURE_REQUEST', 'IMPROVEMENT', 'GENERAL'] as const;
export type FeedbackType = (typeof feedbackTypes)[number];

/** What the feedback form opens with as a prefill (the AI report drafts) and what it submits. */
export interface FeedbackDraft {
  type: FeedbackType;
  title: string;
  description: string;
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

export interface FeedbackApi {
  submitFeedback(input: FeedbackInput): Promise<{ id: string }>;
}

export function feedbackApi({ requestJson }: RequestCore): FeedbackApi {
  return {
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
}
