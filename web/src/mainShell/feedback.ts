// Feedback to the program's makers: the draft, its checks and the request context the main
// window adds when it sends one.

import type { FeedbackDraft, FeedbackInput, FeedbackType } from '../data/rest/feedback';

export { feedbackTypes, type FeedbackDraft, type FeedbackType } from '../data/rest/feedback';

export const feedbackTypeLabels: Record<FeedbackType, string> = {
  BUG: 'Something is broken',
  FEATURE_REQUEST: 'I want something new',
  IMPROVEMENT: 'This could be better',
  GENERAL: 'General feedback',
};

export const feedbackLimits = {
  titleMax: 200,
  descriptionMax: 5000,
  pageMax: 500,
  appVersionMax: 40,
  platformMax: 120,
} as const;

export const emptyFeedbackDraft: FeedbackDraft = { type: 'BUG', title: '', description: '' };

/** The page sent with feedback that came without one (the plain "Send feedback" entries). */
export const defaultFeedbackPage = 'desktop:settings';

export interface FeedbackValidation {
  ok: boolean;
  title: string | null;
  description: string | null;
}

export function validateFeedback(title: string, description: string): FeedbackValidation {
  const t = title.trim();
  const d = description.trim();
  let titleError: string | null = null;
  if (t.length === 0) titleError = 'Give it a short title.';
  else if (t.length > feedbackLimits.titleMax) {
    titleError = `Title is ${t.length} characters; the maximum is ${feedbackLimits.titleMax}.`;
  }
  let descriptionError: string | null = null;
  if (d.length === 0) descriptionError = 'Add a little detail so we can act on it.';
  else if (d.length > feedbackLimits.descriptionMax) {
    descriptionError = `Details are ${d.length} characters; the maximum is ${feedbackLimits.descriptionMax}.`;
  }
  return {
    ok: titleError === null && descriptionError === null,
    title: titleError,
    description: descriptionError,
  };
}

/** What the main window hands `submitFeedback`: the draft plus where and what it came from. */
export function feedbackRequest(
  draft: FeedbackDraft,
  context: { page: string | null; appVersion: string; userAgent: string },
): FeedbackInput {
  const input: FeedbackInput = {
    type: draft.type,
    title: draft.title,
    description: draft.description,
    page: context.page || defaultFeedbackPage,
    app: 'desktop',
    platform: context.userAgent,
  };
  if (context.appVersion) input.appVersion = context.appVersion;
  return input;
}
