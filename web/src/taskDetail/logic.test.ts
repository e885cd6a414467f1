import { describe, expect, it, vi } from 'vitest';
import type { Member } from '../data/taskModel';
import type { Box } from '../ui/menuPlacement';
import {
  assignablePeople,
  copyLinkWithFeedback,
  isAgentTask,
  isSendableDueDate,
  listNote,
  oneLineText,
  openDatePicker,
  statusWords,
  subtaskProgressLabel,
  subtaskScrollTop,
} from './detailLogic';
import {
  composerHint,
  draftQuotaNote,
  insertMention,
  isExactMemberName,
  isMentionableName,
  mentionQueryAt,
  rankMentionCandidates,
} from './mentions';
import {
  collectPastedImages,
  pastedImageLimit,
  screenshotFileName,
  tooLargeImagesMessage,
} from './pastedImages';
import {
  agentHintText,
  noAgentsText,
  reassignMenuPlacement,
  someAgentsMissingText,
} from './ReassignMenu';

const member = (id: string, name: string, extra: Partial<Member> = {}): Member => ({
  id,
  name,
  email: `${id}@veltora.example`,
  isAgentPersona: false,
  ...extra,
});

describe('mentionQueryAt', () => {
  it.each([
    ['@', 1, { query: '', start: 0 }],
    ['hi @da', 6, { query: 'da', start: 3 }],
    ['hi @dana reyes', 14, { query: 'dana reyes', start: 3 }],
    ['(@x', 3, { query: 'x', start: 1 }],
    ['mail dana@veltora', 17, null],
    ['x_@y', 4, null],
    ['@a b c d e', 10, null],
    ['@a b c d', 8, { query: 'a b c d', start: 0 }],
    ['@dana\nmore', 10, null],
    ['no at sign', 10, null],
    ['@abc', 0, null],
    ['@abc', 5, null],
  ])('%j at %i', (text, caret, expected) => {
    expect(mentionQueryAt(text, caret)).toEqual(expected);
  });

  it('looks back at most 40 characters', () => {
    expect(mentionQueryAt(`@${'a'.repeat(39)}`, 40)).toEqual({ query: 'a'.repeat(39), start: 0 });
    expect(mentionQueryAt(`@${'a'.repeat(40)}`, 41)).toBeNull();
  });
});

describe('rankMentionCandidates', () => {
  const members = [
    member('1', 'Milo Brandt'),
    member('2', 'Dana Reyes'),
    member('3', 'Adam Dane', { email: 'zed@veltora.example' }),
    member('4', ''),
    member('5', 'Priya Nair', { email: 'dan.p@veltora.example' }),
    member('6', 'Scout', { isAgentPersona: true }),
    member('7', 'Tally', { isAgentPersona: true }),
    member('8', 'Zoe'),
  ];

  it('puts names that start with the query before names that contain it or mail that starts with it', () => {
    expect(rankMentionCandidates(members, ' DAN ').map((m) => m.name)).toEqual([
      'Dana Reyes',
      'Adam Dane',
      'Priya Nair',
    ]);
  });

  it('offers the first six by name for an empty query and skips the nameless', () => {
    expect(rankMentionCandidates(members, '').map((m) => m.name)).toEqual([
      'Adam Dane',
      'Dana Reyes',
      'Milo Brandt',
      'Priya Nair',
      'Scout',
      'Tally',
    ]);
  });

  it('drops members that do not match', () => {
    expect(rankMentionCandidates(members, 'qq')).toEqual([]);
  });

  it('knows a whole name in any case', () => {
    expect(isExactMemberName(members, 'dana reyes ')).toBe(true);
    expect(isExactMemberName(members, 'dana')).toBe(false);
    expect(isExactMemberName(members, '  ')).toBe(false);
  });
});

describe('insertMention', () => {
  it('replaces the typed query and puts the caret after the blank', () => {
    const text = 'hi @da and more';
    expect(insertMention(text, { query: 'da', start: 3 }, 'Dana Reyes')).toEqual({
      text: 'hi @Dana Reyes  and more',
      caret: 15,
    });
    expect(insertMention('@', { query: '', start: 0 }, 'Scout')).toEqual({
      text: '@Scout ',
      caret: 7,
    });
  });
});

describe('isMentionableName', () => {
  it.each([
    ['Dana Reyes', true],
    ["Sean O'Neil-Smith Jr.", true],
    ['A 2nd', true],
    ['2pac', false],
    ['José Díaz', false],
    ['One Two Three Four Five', false],
    ['', false],
    ['dana_r', false],
  ])('%j -> %s', (name, expected) => {
    expect(isMentionableName(name)).toBe(expected);
  });
});

describe('composer texts', () => {
  it.each([
    [true, 2, '@ to mention · ⌘/Ctrl + Enter to send'],
    [true, 0, '⌘/Ctrl + Enter to send'],
    [false, 2, '@ to mention'],
    [false, 0, null],
  ])('hint with keyboard %s and %i members', (hasHardwareKeyboard, memberCount, expected) => {
    expect(composerHint({ hasHardwareKeyboard, memberCount })).toBe(expected);
  });

  it.each([
    [6, null],
    [5, '5 AI drafts left today.'],
    [3, '3 AI drafts left today.'],
    [1, '1 AI draft left today.'],
    [0, 'That was your last AI draft for today.'],
    [-2, 'That was your last AI draft for today.'],
    [null, null],
  ])('quota note for %s left', (left, expected) => {
    expect(draftQuotaNote(left)).toBe(expected);
  });
});

describe('screenshotFileName', () => {
  const at = new Date(2026, 2, 2, 9, 5, 7);
  it.each([
    ['image/png', 0, 'screenshot-2026-03-02-090507.png'],
    ['image/png', 1, 'screenshot-2026-03-02-090507-2.png'],
    ['image/png', 2, 'screenshot-2026-03-02-090507-3.png'],
    ['image/jpeg', 0, 'screenshot-2026-03-02-090507.jpg'],
    ['image/svg+xml', 0, 'screenshot-2026-03-02-090507.svg'],
    ['image/webp', 0, 'screenshot-2026-03-02-090507.webp'],
    ['image/x-icon', 0, 'screenshot-2026-03-02-090507.png'],
  ])('%s #%i', (type, index, expected) => {
    expect(screenshotFileName(type, at, index)).toBe(expected);
  });
});

/** A clipboard with the given files (or only items when `asItems`). */
function clipboard(files: File[], asItems = false): DataTransfer {
  return {
    files: asItems ? [] : files,
    items: files.map((file) => ({ kind: 'file', type: file.type, getAsFile: () => file })),
  } as unknown as DataTransfer;
}

function sized(name: string, type: string, size: number, lastModified = 1): File {
  const file = new File(['x'], name, { type, lastModified });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

describe('collectPastedImages', () => {
  const now = new Date(2026, 2, 2, 9, 5, 7);

  it('names unnamed screenshots, keeps other names, drops duplicates and non-images', () => {
    const shot = sized('image.png', 'image/png', 100);
    const { images, tooLarge } = collectPastedImages(
      clipboard([
        shot,
        shot,
        sized('notes.txt', 'text/plain', 5),
        sized('photo.JPG', 'image/jpeg; charset=x', 200),
        sized('', 'IMAGE/PNG', 300),
      ]),
      now,
    );
    expect(tooLarge).toEqual([]);
    expect(images.map((i) => i.fileName)).toEqual([
      'screenshot-2026-03-02-090507.png',
      'photo.JPG',
      'screenshot-2026-03-02-090507-3.png',
    ]);
  });

  it('reads clipboard items when there are no files', () => {
    const { images } = collectPastedImages(clipboard([sized('a.gif', 'image/gif', 9)], true), now);
    expect(images.map((i) => i.fileName)).toEqual(['a.gif']);
  });

  it('sets the ones over the limit apart, counting them in the numbering', () => {
    const { images, tooLarge } = collectPastedImages(
      clipboard([
        sized('image.png', 'image/png', 12 * 1024 * 1024, 1),
        sized('image.png', 'image/png', 2 * 1024 * 1024, 2),
      ]),
      now,
    );
    expect(tooLarge).toEqual([
      { fileName: 'screenshot-2026-03-02-090507.png', size: 12 * 1024 * 1024 },
    ]);
    expect(images.map((i) => i.fileName)).toEqual(['screenshot-2026-03-02-090507-2.png']);
  });

  it('gives nothing without clipboard data or for plain text', () => {
    expect(collectPastedImages(null, now)).toEqual({ images: [], tooLarge: [] });
    expect(collectPastedImages(clipboard([]), now)).toEqual({ images: [], tooLarge: [] });
  });
});

describe('tooLargeImagesMessage', () => {
  it.each([
    [[], null],
    [[{ fileName: 'big.png', size: 12 * 1024 * 1024 }], 'big.png is 12MB. The limit is 10MB.'],
    [
      [
        { fileName: 'a.png', size: 11 * 1024 * 1024 },
        { fileName: 'b.png', size: 30 * 1024 * 1024 },
      ],
      '2 pasted images were over the 10MB limit.',
    ],
  ])('%j', (entries, expected) => {
    expect(tooLargeImagesMessage(entries, pastedImageLimit)).toBe(expected);
  });
});

describe('subtaskProgressLabel', () => {
  it.each([
    [[], ''],
    [['DONE', 'TODO', 'DONE'], ' (2/3)'],
    [['TODO'], ' (0/1)'],
  ] as const)('%j -> %j', (statuses, expected) => {
    expect(subtaskProgressLabel(statuses.map((status) => ({ status })))).toBe(expected);
  });
});

describe('small sheet helpers', () => {
  it('keeps titles on one line', () => {
    expect(oneLineText('one\r\ntwo\n\nthree\rfour')).toBe('one two three four');
  });

  it('reads statuses as words', () => {
    expect(['TODO', 'IN_PROGRESS', 'ON_HOLD'].map(statusWords)).toEqual([
      'Todo',
      'In progress',
      'On hold',
    ]);
  });

  it.each([
    [{ scrollTop: 100, sectionTop: 500, boxTop: 50, stickyHeight: 44 }, 498],
    [{ scrollTop: 0, sectionTop: 40, boxTop: 50, stickyHeight: 44 }, 0],
    [{ scrollTop: 10.4, sectionTop: 300.3, boxTop: 0, stickyHeight: 0 }, 303],
  ])('scroll target %j', (input, expected) => {
    expect(subtaskScrollTop(input)).toBe(expected);
  });

  it('lists the project members first, then agents not among them', () => {
    const scout = member('s', 'Scout', { isAgentPersona: true });
    const people = assignablePeople([member('d', 'Dana'), scout], [scout, member('t', 'Tally')]);
    expect(people.map((p) => p.id)).toEqual(['d', 's', 't']);
    expect(isAgentTask({ assignee: { id: 's', name: 'Scout' } }, 'mine', people)).toBe(true);
    expect(isAgentTask({ assignee: { id: 'd', name: 'Dana' } }, 'mine', people)).toBe(false);
    expect(isAgentTask({ assignee: null }, 'agent', people)).toBe(true);
  });

  it('opens the picker where there is one, else focuses, and never throws', () => {
    const field = document.createElement('input');
    const focus = vi.spyOn(field, 'focus');
    Object.defineProperty(field, 'showPicker', { value: undefined, configurable: true });
    openDatePicker(field);
    expect(focus).toHaveBeenCalled();
    Object.defineProperty(field, 'showPicker', {
      value: () => {
        throw new Error('no gesture');
      },
    });
    expect(() => openDatePicker(field)).not.toThrow();
  });
});

describe('listNote', () => {
  const failed = { data: undefined, isLoading: false, isError: true };
  const loading = { data: undefined, isLoading: true, isError: false };
  it.each([
    ['loaded', false, { data: [], isLoading: false, isError: false }, null],
    ['loading', false, loading, null],
    ['failed, online or not yet noticed offline', false, failed, 'failed'],
    ['failed, then noticed offline', true, failed, 'offline'],
    [
      'never asked, offline',
      true,
      { data: undefined, isLoading: false, isError: false },
      'offline',
    ],
    [
      'held back by the query library',
      false,
      { ...loading, isLoading: false, fetchStatus: 'paused' },
      'offline',
    ],
    [
      'loaded earlier, a later load failed',
      false,
      { data: ['c1'], isLoading: false, isError: true },
      'failed',
    ],
    [
      'loaded earlier, a later load failed, offline',
      true,
      { data: ['c1'], isLoading: false, isError: true },
      'failed',
    ],
    ['loaded earlier, offline', true, { data: ['c1'], isLoading: false, isError: false }, null],
  ] as const)('%s -> %s', (_what, offline, query, expected) => {
    expect(listNote(offline, query)).toBe(expected);
  });
});

describe('isSendableDueDate', () => {
  it.each([
    ['2026-12-24', true],
    ['1900-01-01', true],
    ['9999-12-31', true],
    ['2028-02-29', true],
    // The arrow keys on an empty field, and a year typed digit by digit.
    ['0001-01-01', false],
    ['0002-12-24', false],
    ['0202-12-24', false],
    ['1899-12-31', false],
    ['2027-02-29', false],
    ['2026-13-01', false],
    ['2026-12-24T00:00:00Z', false],
    ['', false],
  ])('%j -> %s', (value, expected) => {
    expect(isSendableDueDate(value)).toBe(expected);
  });
});

describe('copyLinkWithFeedback', () => {
  it.each([
    ['resolves', () => Promise.resolve(), 'ok', 1600],
    ['rejects', () => Promise.reject('denied'), 'fail', 2600],
    [
      'throws',
      () => {
        throw new Error('no clipboard');
      },
      'fail',
      2600,
    ],
  ] as const)('when the copy %s', async (_what, copyText, state, ms) => {
    const states: unknown[] = [];
    const timers: [() => void, number][] = [];
    await copyLinkWithFeedback({
      link: 'https://app/x',
      copyText,
      setCopied: (s) => states.push(s),
      schedule: (fn, delay) => timers.push([fn, delay]),
    });
    expect(states).toEqual([state]);
    expect(timers.map(([, d]) => d)).toEqual([ms]);
    timers[0]![0]();
    expect(states).toEqual([state, null]);
  });
});

describe('reassign menu rules', () => {
  const win = (width: number, height: number): Box => ({
    left: 0,
    top: 0,
    right: width,
    bottom: height,
  });
  const button = (left: number, top: number, bottom = top + 30): Box => ({
    left,
    right: left + 90,
    top,
    bottom,
  });
  it.each([
    [
      'room below: down',
      button(500, 100),
      win(800, 600),
      { left: false, up: false, maxHeight: 458 },
    ],
    [
      'past the right margin: to the left',
      button(570, 100),
      win(800, 600),
      { left: true, up: false, maxHeight: 458 },
    ],
    [
      'ends exactly at the margin: to the right',
      button(568, 100),
      win(800, 600),
      { left: false, up: false, maxHeight: 458 },
    ],
    [
      'short below, more above: up',
      button(10, 400),
      win(800, 600),
      { left: false, up: true, maxHeight: 388 },
    ],
    [
      'short below, less above: down, held to the room',
      button(10, 150, 360),
      win(800, 600),
      { left: false, up: false, maxHeight: 228 },
    ],
    [
      'exactly the flip height below: down',
      button(10, 300, 340),
      win(800, 600),
      { left: false, up: false, maxHeight: 248 },
    ],
    [
      'as much above as below: down',
      button(10, 200, 400),
      win(800, 600),
      { left: false, up: false, maxHeight: 188 },
    ],
    [
      'a subtask near the bottom of a 540 px window: up',
      button(1160, 455, 479),
      win(1280, 540),
      { left: true, up: true, maxHeight: 443 },
    ],
    [
      'a column that starts low: what lies above it does not count',
      button(10, 400, 424),
      { ...win(800, 540), top: 300 },
      { left: false, up: false, maxHeight: 104 },
    ],
    [
      'the box of a DOMRect, whose sides are getters',
      new DOMRect(1160, 455, 100, 24),
      win(1280, 540),
      { left: true, up: true, maxHeight: 443 },
    ],
  ])('%s', (_name, anchor, bounds, expected) => {
    expect(reassignMenuPlacement(anchor, bounds)).toEqual(expected);
  });

  it.each([
    [true, false, true, null],
    [false, false, true, null],
    [true, true, false, null],
    [true, false, false, noAgentsText],
    [false, true, false, someAgentsMissingText],
    [false, false, false, someAgentsMissingText],
  ])('hint: complete %s, any agent %s, loading %s', (complete, anyAgent, loading, expected) => {
    expect(agentHintText(complete, anyAgent, loading)).toBe(expected);
  });
});
