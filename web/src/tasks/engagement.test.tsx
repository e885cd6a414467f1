import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useTimeZone } from '../test/clock';
import { AllClearCard, RatingPromptCard, WeeklyRecapCard } from './EngagementCards';
import {
  becameAllClear,
  markRatingAsked,
  shouldAskForRating,
  shouldShowWeeklyRecap,
  weekKey,
  weekStartMs,
  weeklyRecap,
  type RatingState,
} from './engagement';
import { FocusBriefCard } from './FocusBriefCard';

const DAY = 86_400_000;
afterEach(() => vi.useRealTimers());

it.each([
  [3, 0, true],
  [0, 0, false],
  [3, 1, false],
])('becameAllClear(%d, %d) = %s', (before, now, expected) => {
  expect(becameAllClear(before, now)).toBe(expected);
});

describe('weeks (local time)', () => {
  it.each([
    ['a Sunday belongs to the Monday six days earlier', [2026, 11, 20, 23, 59], '2026-12-14'],
    ['a Monday starts its own week', [2026, 11, 14, 0, 0], '2026-12-14'],
    ['across a month end', [2027, 0, 2, 12, 0], '2026-12-28'],
  ] as const)('%s', (_name, [y, m, d, h, min], key) => {
    // Built after the zone change, so the date is that zone's local time.
    useTimeZone('America/New_York');
    expect(weekKey(new Date(y, m, d, h, min))).toBe(key);
  });

  it('Sunday 23:59 last week does not count this week; Monday 00:00 does', () => {
    useTimeZone('Europe/Berlin');
    const now = new Date(2026, 11, 18, 12);
    const start = weekStartMs(now);
    const done = (at: Date) => ({ status: 'DONE' as const, completedAt: at.toISOString() });
    const recap = weeklyRecap(
      [done(new Date(2026, 11, 13, 23, 59)), done(new Date(2026, 11, 14, 0, 0))],
      [
        { status: 'DONE', completedAt: 'not a date' },
        { status: 'TODO', completedAt: now.toISOString() },
      ],
      { weekStartMs: start, nowMs: now.getTime() },
    );
    expect(recap).toEqual({
      myDone: 1,
      agentDone: 0,
      total: 1,
      headline: 'This week, you closed 1 task.',
    });
  });

  it('names the agents when they closed something', () => {
    const at = new Date(2026, 11, 15).toISOString();
    const d = { status: 'DONE' as const, completedAt: at };
    const range = { weekStartMs: weekStartMs(new Date(2026, 11, 16)), nowMs: Date.parse(at) + DAY };
    expect(weeklyRecap([d, d], [d, d, d], range).headline).toBe(
      'This week, you closed 2 tasks and your agents closed 3.',
    );
  });

  it.each([
    [new Date(2026, 11, 14), null, false],
    [new Date(2026, 11, 17), null, false],
    [new Date(2026, 11, 18), '2026-12-14', false],
    [new Date(2026, 11, 18), '2026-12-07', true],
    [new Date(2026, 11, 20, 23, 59), '2026-12-07', true],
  ])('shouldShowWeeklyRecap(%s, %s) = %s', (now, lastShownWeekKey, expected) => {
    expect(shouldShowWeeklyRecap({ now, lastShownWeekKey })).toBe(expected);
  });
});

describe('rating prompt', () => {
  const first = Date.UTC(2026, 0, 1);
  const state = (over: Partial<RatingState> = {}): RatingState => ({
    firstRunAt: first,
    completedCount: 10,
    lastAskedAt: null,
    askCount: 0,
    optedOut: false,
    ...over,
  });
  it.each([
    ['6 days after the first run', state({ completedCount: 50 }), first + 6 * DAY, false],
    ['7 days with 9 completions', state({ completedCount: 9 }), first + 7 * DAY, false],
    ['7 days with 10 completions', state(), first + 7 * DAY, true],
    [
      '89 days after an ask',
      state({ askCount: 1, lastAskedAt: first + 7 * DAY }),
      first + 96 * DAY,
      false,
    ],
    [
      '90 days after an ask',
      state({ askCount: 1, lastAskedAt: first + 7 * DAY }),
      first + 97 * DAY,
      true,
    ],
    ['after two asks', state({ askCount: 2, lastAskedAt: first }), first + 900 * DAY, false],
    ['opted out', state({ optedOut: true }), first + 30 * DAY, false],
    ['no first run', state({ firstRunAt: null }), first + 30 * DAY, false],
  ])('%s', (_name, s, now, expected) => {
    expect(shouldAskForRating(s, now)).toBe(expected);
  });

  it('a recent error blocks it, and an ask is counted', () => {
    expect(shouldAskForRating(state(), first + 8 * DAY, { recentError: true })).toBe(false);
    expect(markRatingAsked(state(), 5)).toMatchObject({ lastAskedAt: 5, askCount: 1 });
  });
});

describe('cards', () => {
  it.each([
    [1, 0, '1 task done.'],
    [2, 0, '2 tasks done.'],
    [0, 2, '0 done, 2 by your agents.'],
  ])('AllClearCard %d/%d', (myDone, agentDone, line) => {
    const onDismiss = vi.fn();
    render(<AllClearCard myDone={myDone} agentDone={agentDone} onDismiss={onDismiss} />);
    expect(screen.getByText("Today's clear")).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onDismiss).toHaveBeenCalled();
  });

  it('WeeklyRecapCard shows the headline and both tiles', () => {
    render(
      <WeeklyRecapCard
        recap={{ myDone: 4, agentDone: 2, total: 6, headline: 'This week, x.' }}
        onDismiss={() => undefined}
      />,
    );
    expect(screen.getByText('This week, x.')).toBeInTheDocument();
    expect(screen.getByText('You closed').previousSibling).toHaveTextContent('4');
    expect(screen.getByText('Your agents').previousSibling).toHaveTextContent('2');
  });

  it('RatingPromptCard calls each action', () => {
    const calls = { onRate: vi.fn(), onFeedback: vi.fn(), onDecline: vi.fn(), onDismiss: vi.fn() };
    render(<RatingPromptCard {...calls} />);
    expect(screen.getByText('Enjoying Veltora Tasks?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Rate it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    fireEvent.click(screen.getByRole('button', { name: 'No thanks' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    for (const fn of Object.values(calls)) expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe('FocusBriefCard', () => {
  const base = {
    brief: null,
    loading: false,
    error: null,
    usedAi: false,
    remainingToday: null,
    onDismiss: () => undefined,
  };

  it('starts as one button with the scope in its tooltip', () => {
    const onAsk = vi.fn();
    render(<FocusBriefCard {...base} onAsk={onAsk} scopeProjectName=" Garden " />);
    const ask = screen.getByRole('button', { name: /What should I focus on\?/ });
    expect(ask).toHaveAttribute(
      'title',
      'Ask where to start, based on your overdue work and any agent waiting on you. In Garden.',
    );
    fireEvent.click(ask);
    expect(onAsk).toHaveBeenCalled();
    expect(screen.getByText('Focus')).toBeInTheDocument();
  });

  it.each([
    [4, false],
    [3, true],
  ])('remainingToday %d shows a count: %s', (remainingToday, shown) => {
    const onReportAi = vi.fn();
    render(
      <FocusBriefCard
        {...base}
        onAsk={() => undefined}
        brief={'Line one\nLine two'}
        usedAi
        remainingToday={remainingToday}
        onReportAi={onReportAi}
      />,
    );
    expect(screen.getByText('Across all your work')).toBeInTheDocument();
    expect(screen.queryByText(`${remainingToday} left today`) !== null).toBe(shown);
    fireEvent.click(screen.getByRole('button', { name: 'Report' }));
    expect(onReportAi).toHaveBeenCalledWith('Line one\nLine two');
  });

  it('shows an error as an alert with "Ask again" and no report', () => {
    render(
      <FocusBriefCard
        {...base}
        onAsk={() => undefined}
        error="Could not build it."
        usedAi
        onReportAi={() => undefined}
      />,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Could not build it.');
    expect(screen.getByRole('button', { name: 'Ask again' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Report' })).toBeNull();
  });
});
