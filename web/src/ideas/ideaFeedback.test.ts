import { describe, expect, it } from 'vitest';
import { parseIdeaFeedback } from './ideaFeedback';

const full = {
  critique: 'Promising but thin.',
  strategicAlignment: 'Fits the goals of its project.',
  questions: ['Who asked for this?', 'What if we never do it?'],
  nextStep: 'Make it a task.',
  recommendedRoute: 'task',
  routeReason: 'It is small.',
};

describe('parseIdeaFeedback', () => {
  it('reads well-formed feedback from its JSON text', () => {
    expect(parseIdeaFeedback(JSON.stringify(full))).toEqual(full);
  });

  it('reads an object the same as its JSON text', () => {
    expect(parseIdeaFeedback(full)).toEqual(parseIdeaFeedback(JSON.stringify(full)));
  });

  it('treats absent optional fields as none', () => {
    const { critique, recommendedRoute, routeReason } = full;
    expect(parseIdeaFeedback(JSON.stringify({ critique, recommendedRoute, routeReason }))).toEqual({
      critique,
      strategicAlignment: null,
      questions: [],
      nextStep: null,
      recommendedRoute,
      routeReason,
    });
  });

  it('keeps a route it does not know, to be shown raw', () => {
    expect(parseIdeaFeedback({ ...full, recommendedRoute: 'spike' })?.recommendedRoute).toBe(
      'spike',
    );
  });

  it.each([
    ['null', null],
    ['an empty text', ''],
    ['blanks', '   '],
    ['a text that is not JSON', 'not json {'],
    ['a JSON array text', JSON.stringify([full])],
    ['a JSON number text', '42'],
    ['a JSON text of a text', JSON.stringify('critique')],
    ['a JSON null text', 'null'],
    ['an array', [full]],
    ['a number', 7],
  ])('gives no feedback for %s', (_name, value) => {
    expect(parseIdeaFeedback(value)).toBeNull();
  });

  it.each([
    ['questions as a text', { questions: 'Who asked?' }],
    ['questions as an object', { questions: { 0: 'Who asked?' } }],
    ['a question that is not a text', { questions: ['Who asked?', 3] }],
    ['critique as an object', { critique: { text: 'thin' } }],
    ['critique missing', { critique: undefined }],
    ['strategicAlignment as a number', { strategicAlignment: 1 }],
    ['nextStep as a list', { nextStep: ['a'] }],
    ['recommendedRoute as an object', { recommendedRoute: { route: 'task' } }],
    ['routeReason missing', { routeReason: undefined }],
  ])('gives no feedback when it has %s', (_name, change) => {
    const broken = { ...full, ...change };
    expect(parseIdeaFeedback(JSON.stringify(broken))).toBeNull();
    expect(parseIdeaFeedback(broken)).toBeNull();
  });
});
