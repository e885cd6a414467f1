import { describe, expect, it, vi } from 'vitest';
import { timeoutError } from './apiError';
import {
  aiReportDraft,
  aiReportDraftFor,
  aiReportGeneralPage,
  aiReportPage,
  aiUnavailableText,
  classifyAiFailure,
  parseTaskLocally,
  parseWithAi,
  splitPastedLines,
} from './parsing';
import type { ParsedTask } from './rest/ai';

// Monday 2025-03-10, noon local time (the run's zone is UTC).
const MONDAY = new Date(2025, 2, 10, 12, 0);
const projects = [
  { id: 'ab', name: 'AB' },
  { id: 'ops', name: ' Ops ' },
  { id: 'web', name: 'Website' },
];

describe('parseTaskLocally: priority', () => {
  it.each<[string, string | undefined, string]>([
    ['fix it urgent', 'CRITICAL', 'Fix it'],
    ['ASAP: call back', 'CRITICAL', 'Call back'],
    ['critical bug in login', 'CRITICAL', 'Bug in login'],
    ['!!! fix login', 'CRITICAL', 'Fix login'],
    ['!! fix login', 'HIGH', 'Fix login'],
    ['high priority taxes', 'HIGH', 'Taxes'],
    ['taxes high-prio', 'HIGH', 'Taxes'],
    ['taxes high - - priority', 'HIGH', 'Taxes'],
    ['important: renew passport', 'HIGH', 'Renew passport'],
    ['P1 outage', 'HIGH', 'Outage'],
    ['low priority tidy desk', 'LOW', 'Tidy desk'],
    ['tidy desk lowprio', 'LOW', 'Tidy desk'],
    ['someday learn piano', 'LOW', 'Learn piano'],
    ['Whenever: repaint', 'LOW', 'Repaint'],
    ['urgently needed', undefined, 'Urgently needed'],
    ['p10 release', undefined, 'P10 release'],
    ['highlight priorities', undefined, 'Highlight priorities'],
    // The first rule that matches wins and only its first match goes.
    ['urgent important', 'CRITICAL', 'Important'],
    ['!!!! done', 'CRITICAL', 'Done'],
  ])('%s', (text, priority, title) => {
    const parsed = parseTaskLocally(text, [], MONDAY);
    expect(parsed.priority).toBe(priority);
    expect(parsed.title).toBe(title);
  });
});

describe('parseTaskLocally: due dates', () => {
  it.each<[string, string | undefined, string]>([
    ['submit today', '2025-03-10', 'Submit'],
    ['call mum tonight', '2025-03-10', 'Call mum'],
    ['Call the bank tomorrow', '2025-03-11', 'Call the bank'],
    ['plan next   week', '2025-03-17', 'Plan'],
    ['report in 3 days', '2025-03-13', 'Report'],
    ['report in 1 day', '2025-03-11', 'Report'],
    ['report in 120 days', '2025-07-08', 'Report'],
    ['report in 1000 days', undefined, 'Report in 1000 days'],
    ['gym monday', '2025-03-17', 'Gym'],
    ['review deck next friday', '2025-03-14', 'Review deck'],
    ['review deck Friday', '2025-03-14', 'Review deck'],
    ['mon standup', undefined, 'Mon standup'],
    // Only the first rule that matches is used.
    ['today or tomorrow', '2025-03-10', 'Or tomorrow'],
  ])('%s', (text, due, title) => {
    const parsed = parseTaskLocally(text, [], MONDAY);
    expect(parsed.dueDate).toBe(due);
    expect(parsed.title).toBe(title);
  });

  it('counts weekdays from the day of the week it is', () => {
    const friday = new Date(2025, 2, 14, 9);
    const thursday = new Date(2025, 2, 13, 9);
    expect(parseTaskLocally('review deck next friday', [], friday)).toMatchObject({
      dueDate: '2025-03-21',
      title: 'Review deck',
    });
    expect(parseTaskLocally('review deck next friday', [], thursday).dueDate).toBe('2025-03-14');
  });
});

describe('parseTaskLocally: the rest', () => {
  it('parses the example line', () => {
    expect(parseTaskLocally('call the bank tomorrow urgent', [], MONDAY)).toEqual({
      title: 'Call the bank',
      priority: 'CRITICAL',
      dueDate: '2025-03-11',
    });
  });

  it('keeps the whole input as the title when nothing else is left', () => {
    expect(parseTaskLocally('urgent', [], MONDAY)).toEqual({
      title: 'urgent',
      priority: 'CRITICAL',
    });
    expect(parseTaskLocally('  tomorrow!!  ', [], MONDAY)).toEqual({
      title: 'tomorrow!!',
      priority: 'HIGH',
      dueDate: '2025-03-11',
    });
  });

  it('parses the first line only and keeps the others as the description', () => {
    expect(
      parseTaskLocally('Buy milk tomorrow\n  2 litres\n\nsemi-skimmed  \n', [], MONDAY),
    ).toEqual({
      title: 'Buy milk',
      dueDate: '2025-03-11',
      description: '2 litres\n\nsemi-skimmed',
    });
    expect(parseTaskLocally('Only\n   \n', [], MONDAY)).toEqual({ title: 'Only' });
  });

  it.each<[string, string | undefined]>([
    ['fix the website header', 'web'],
    ['opsreview prep', 'ops'],
    ['grab coffee', undefined],
    ['abandon the AB test', undefined],
  ])('suggests a project for %o', (text, projectId) => {
    expect(parseTaskLocally(text, projects, MONDAY).suggestedProjectId).toBe(projectId);
  });

  it('cleans the title', () => {
    expect(parseTaskLocally(' - ; call   bob , ... ', [], MONDAY).title).toBe('Call bob');
  });
});

describe('AI parsing', () => {
  const client = (answer: ParsedTask | Error | object) => ({
    parseTask: vi.fn(() =>
      answer instanceof Error || !('title' in answer)
        ? Promise.reject(answer)
        : Promise.resolve(answer),
    ),
  });

  it('keeps the local parse when the AI adds nothing but a title', async () => {
    const result = await parseWithAi('call bob tomorrow', projects, client({ title: 'Phone Bob' }));
    expect(result).toMatchObject({ usedAi: false, aiUnavailable: null, aiErrorDetail: null });
    expect(result.result.title).toBe('Call bob');
  });

  it('merges what the AI found over the local parse', async () => {
    const result = await parseWithAi(
      'website: call bob urgent',
      projects,
      client({
        title: '  Call Bob  ',
        dueDate: '2025-04-01',
        description: 'about the site',
        suggestedProjectId: 'ops',
      }),
    );
    expect(result).toEqual({
      result: {
        title: 'Call Bob',
        priority: 'CRITICAL',
        dueDate: '2025-04-01',
        description: 'about the site',
        suggestedProjectId: 'ops',
      },
      usedAi: true,
      aiUnavailable: null,
      aiErrorDetail: null,
    });
  });

  it('keeps the local project when the AI suggests an unknown one, and the text when it has no title', async () => {
    const result = await parseWithAi(
      'fix website',
      projects,
      client({ title: '  fix website  ', suggestedProjectId: 'nope', priority: 'LOW' }),
    );
    expect(result.result).toMatchObject({
      suggestedProjectId: 'web',
      priority: 'LOW',
      title: 'fix website',
    });
  });

  it.each<[string, unknown, string, string | null, string]>([
    ['a 402', { status: 402, code: null }, 'quota', null, "You're out of AI tokens"],
    [
      'the quota code',
      { status: 429, code: 'aiQuotaExceeded' },
      'quota',
      null,
      "You're out of AI tokens",
    ],
    [
      'AI switched off',
      { status: 403, code: 'AI_DISABLED_FOR_TENANT' },
      'disabled',
      null,
      'AI task parsing is switched off for your organization',
    ],
    [
      'the endpoint switched off',
      { status: 404, code: 'AI_ENDPOINT_DISABLED' },
      'disabled',
      null,
      'AI task parsing is switched off for your organization',
    ],
    ['a time-out', timeoutError(), 'timeout', null, 'The AI took too long to answer'],
    [
      'a network failure',
      new TypeError('Failed to fetch'),
      'offline',
      null,
      "Couldn't reach Veltora",
    ],
    ['a status of 0', { status: 0, code: null }, 'offline', null, "Couldn't reach Veltora"],
    [
      'a server error with a code',
      { status: 500, code: 'INTERNAL' },
      'error',
      'HTTP 500 INTERNAL',
      'AI is unavailable (HTTP 500 INTERNAL)',
    ],
    [
      'a bad request',
      { status: 400, code: null },
      'error',
      'HTTP 400',
      'AI is unavailable (HTTP 400)',
    ],
  ])('falls back on %s', async (_name, error, reason, detail, text) => {
    expect(classifyAiFailure(error)).toEqual({ reason, detail });
    const result = await parseWithAi('call bob', [], client(error as object));
    expect(result).toEqual({
      result: { title: 'Call bob' },
      usedAi: false,
      aiUnavailable: reason,
      aiErrorDetail: detail,
    });
    expect(aiUnavailableText(result.aiUnavailable!, result.aiErrorDetail)).toBe(text);
  });

  it('words an error without detail', () => {
    expect(aiUnavailableText('error')).toBe('AI is unavailable');
  });
});

describe('pasted lists', () => {
  it('strips bullets and numbers, drops blank lines and keeps 50', () => {
    const text = Array.from({ length: 60 }, (_, i) => `${i + 1}. Task ${i + 1}`).join('\r\n');
    const lines = splitPastedLines(text);
    expect(lines).toHaveLength(50);
    expect(lines[0]).toBe('Task 1');
    expect(lines[49]).toBe('Task 50');
    expect(
      splitPastedLines('- one\n*  two\n\u2022three\n\n   \n4) four\n12.five\n-- dash', 10),
    ).toEqual(['one', 'two', 'three', 'four', 'five', '- dash']);
    expect(splitPastedLines('a\nb\nc', 2)).toEqual(['a', 'b']);
  });
});

describe('AI report drafts', () => {
  it('words the drafts and pages', () => {
    expect(aiReportPage('focus-brief')).toBe('ai-content:focus-brief');
    expect(aiReportGeneralPage).toBe('ai-content:general');
    expect(aiReportDraft).toEqual({
      type: 'BUG',
      title: 'Report AI content',
      description:
        'What was wrong, and which AI feature produced it?\n\n\n--- Paste what the AI generated below, if you still have it ---\n',
    });
    expect(aiReportDraftFor('focus-brief', '  Start with taxes.  ')).toEqual({
      type: 'BUG',
      title: 'Report AI content: Focus brief ("What should I focus on?")',
      description:
        'What was wrong with this? (please describe)\n\n\n--- The AI generated the following ---\nStart with taxes.',
    });
    expect(
      aiReportDraftFor('draft-reply', ' ').description.endsWith('---\n(the output was empty)'),
    ).toBe(true);
    expect(aiReportDraftFor('draft-reply', 'x').title).toBe('Report AI content: AI-drafted reply');
  });
});
