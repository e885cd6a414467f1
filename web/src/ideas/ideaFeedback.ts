// The AI feedback an idea carries, read from its stored JSON text.

import { isRecord } from '../data/normalize';

export interface IdeaFeedback {
  critique: string;
  strategicAlignment: string | null;
  questions: string[];
  nextStep: string | null;
  /** One of the known routes, or whatever else the service suggested (shown raw). */
  recommendedRoute: string;
  routeReason: string;
}

function optionalText(value: unknown): string | null | undefined {
  if (value === undefined || value === null) return null;
  return typeof value === 'string' ? value : undefined;
}

/**
 * The feedback, or null when there is none or it cannot be shown: no text, a text that is not
 * JSON, JSON that is not an object, or a field of the wrong type. The service's stored text is
 * outside our control, so every field is checked before the detail renders it.
 */
export function parseIdeaFeedback(aiFeedback: unknown): IdeaFeedback | null {
  let value: unknown = aiFeedback;
  if (typeof aiFeedback === 'string') {
    if (aiFeedback.trim() === '') return null;
    try {
      value = JSON.parse(aiFeedback);
    } catch {
      return null;
    }
  }
  if (!isRecord(value)) return null;

  const { critique, recommendedRoute, routeReason } = value;
  if (typeof critique !== 'string') return null;
  if (typeof recommendedRoute !== 'string' || typeof routeReason !== 'string') return null;
  const strategicAlignment = optionalText(value.strategicAlignment);
  const nextStep = optionalText(value.nextStep);
  if (strategicAlignment === undefined || nextStep === undefined) return null;

  const rawQuestions = value.questions ?? [];
  if (!Array.isArray(rawQuestions)) return null;
  if (!rawQuestions.every((q): q is string => typeof q === 'string')) return null;

  return {
    critique,
    strategicAlignment,
    questions: rawQuestions,
    nextStep,
    recommendedRoute,
    routeReason,
  };
}
