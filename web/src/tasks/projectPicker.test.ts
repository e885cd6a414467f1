import { describe, expect, it } from 'vitest';
import {
  portalMenuPlacement,
  projectPickerEntries,
  pushRecentProject,
  statusWords,
} from './projectPicker';

const p = (id: string, name: string, color: string | null = '#f00') => ({ id, name, color });
const projects = [p('b', 'Beta'), p('a', 'alpha'), p('g', 'Gamma', null), p('d', 'Delta')];
const summary = (entries: ReturnType<typeof projectPickerEntries>) =>
  entries.map((e) => `${e.section}:${e.id ?? '-'}`);

describe('projectPickerEntries', () => {
  it.each([
    [
      'no query, no recent: all by name',
      [],
      '',
      false,
      undefined,
      ['all:a', 'all:b', 'all:d', 'all:g'],
    ],
    [
      'recent first in their order, skipping gone ids and repeats',
      ['d', 'zz', 'b', 'd'],
      '',
      false,
      undefined,
      ['recent:d', 'recent:b', 'all:a', 'all:g'],
    ],
    [
      'all-projects entry first',
      ['g'],
      '',
      true,
      undefined,
      ['sentinel:-', 'recent:g', 'all:a', 'all:b', 'all:d'],
    ],
    ['query: matches sorted, no recent section', ['d'], 'ta', true, undefined, ['all:b', 'all:d']],
    ['query matching only the sentinel label', [], 'projects', true, undefined, ['sentinel:-']],
    [
      'a query of blanks is no query',
      ['a'],
      '   ',
      false,
      undefined,
      ['recent:a', 'all:b', 'all:d', 'all:g'],
    ],
    ['primary ids narrow the empty search', [], '', false, new Set(['g', 'b']), ['all:b', 'all:g']],
    [
      'primary ids do not narrow a search',
      [],
      'a',
      false,
      new Set(['g']),
      ['all:a', 'all:b', 'all:d', 'all:g'],
    ],
    [
      'primary ids naming nothing are ignored',
      [],
      '',
      false,
      new Set(['zz']),
      ['all:a', 'all:b', 'all:d', 'all:g'],
    ],
  ] as const)('%s', (_name, recent, query, allowAll, primaryIds, expected) => {
    expect(
      summary(
        projectPickerEntries(projects, recent, query, allowAll, 'All projects', { primaryIds }),
      ),
    ).toEqual(expected);
  });

  it('carries name and colour, with the given sentinel label', () => {
    const [all, first] = projectPickerEntries(projects, [], '', true, 'Everything');
    expect(all).toEqual({ id: null, name: 'Everything', color: null, section: 'sentinel' });
    expect(first).toEqual({ id: 'a', name: 'alpha', color: '#f00', section: 'all' });
  });
});

describe('pushRecentProject', () => {
  it.each([
    ['moves a present id to the front without a duplicate', ['a', 'b', 'c'], 'c', ['c', 'a', 'b']],
    [
      'a seventh project pushes the oldest out',
      ['1', '2', '3', '4', '5', '6'],
      '7',
      ['7', '1', '2', '3', '4', '5'],
    ],
    ['a missing id changes nothing', ['a'], null, ['a']],
    ['an absent list counts as empty', undefined, 'x', ['x']],
  ] as const)('%s', (_name, list, id, expected) => {
    expect(pushRecentProject(list, id)).toEqual(expected);
  });
});

it.each([
  ['ON_HOLD', 'On hold'],
  ['ACTIVE', 'Active'],
  ['', ''],
])('statusWords(%s) = %s', (value, words) => expect(statusWords(value)).toBe(words));

describe('portalMenuPlacement', () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    [
      'room below: hangs under the trigger',
      { top: 100, bottom: 130, left: 50, width: 200 },
      { top: 130, left: 50, width: 260 },
    ],
    [
      'wide trigger keeps its width',
      { top: 100, bottom: 130, left: 50, width: 400 },
      { top: 130, left: 50, width: 400 },
    ],
    [
      'kept 8 px from the right edge',
      { top: 100, bottom: 130, left: 900, width: 100 },
      { top: 130, left: 732, width: 260 },
    ],
    [
      'never less than 8 px from the left',
      { top: 100, bottom: 130, left: 2, width: 100 },
      { top: 130, left: 8, width: 260 },
    ],
    [
      'flips up when little room below and more above',
      { top: 600, bottom: 630, left: 50, width: 100 },
      { top: 224, left: 50, width: 260 },
    ],
    [
      'flipped menu stops 8 px from the top',
      { top: 300, bottom: 780, left: 50, width: 100 },
      { top: 8, left: 50, width: 260 },
    ],
    [
      'stays below when above is no roomier',
      { top: 300, bottom: 500, left: 50, width: 100 },
      { top: 500, left: 50, width: 260 },
    ],
  ] as const)('%s', (_name, trigger, expected) => {
    expect(portalMenuPlacement(trigger, viewport)).toEqual(expected);
  });
});
