import { describe, expect, it } from 'vitest';
import { feedbackRequest, validateFeedback } from './feedback';

describe('validateFeedback', () => {
  const long = (n: number) => 'x'.repeat(n);
  it.each<[string, string, string, string | null, string | null]>([
    ['both fine', 'Title', 'Details', null, null],
    ['both empty', '', '', 'Give it a short title.', 'Add a little detail so we can act on it.'],
    [
      'blanks count as empty',
      '   ',
      '\n\t',
      'Give it a short title.',
      'Add a little detail so we can act on it.',
    ],
    ['at the limits', long(200), long(5000), null, null],
    [
      'over the limits, counted after trimming',
      ` ${long(201)} `,
      ` ${long(5001)}\n`,
      'Title is 201 characters; the maximum is 200.',
      'Details are 5001 characters; the maximum is 5000.',
    ],
  ])('%s', (_name, title, description, titleError, descriptionError) => {
    expect(validateFeedback(title, description)).toEqual({
      ok: titleError === null && descriptionError === null,
      title: titleError,
      description: descriptionError,
    });
  });
});

describe('feedbackRequest', () => {
  const draft = { type: 'BUG' as const, title: 'T', description: 'D' };
  it('sends the settings page by default and leaves out an empty version', () => {
    expect(feedbackRequest(draft, { page: null, appVersion: '', userAgent: 'UA' })).toEqual({
      type: 'BUG',
      title: 'T',
      description: 'D',
      page: 'desktop:settings',
      app: 'desktop',
      platform: 'UA',
    });
  });
  it('keeps an AI report page and the version', () => {
    expect(
      feedbackRequest(draft, {
        page: 'ai-content:focus-brief',
        appVersion: '1.2.3',
        userAgent: 'UA',
      }),
    ).toMatchObject({ page: 'ai-content:focus-brief', appVersion: '1.2.3' });
  });
});
