import { describe, expect, it } from 'vitest';
import { ideaStatuses, type Idea } from '../data/ideaModel';
import {
  canEditIdea,
  ideaProjectLabel,
  ideaRouteLabel,
  isMyIdea,
  nextIdeaStatuses,
} from './ideaRules';

type Owned = Pick<Idea, 'createdById' | 'visibility'>;

describe('idea rights', () => {
  it.each<[string, Owned, string | null, boolean, boolean]>([
    ['my private idea', { createdById: 'u1', visibility: 'PRIVATE' }, 'u1', true, true],
    ['my shared idea', { createdById: 'u1', visibility: 'SHARED' }, 'u1', true, true],
    [
      "another's idea shared with everyone",
      { createdById: 'u2', visibility: 'ORG' },
      'u1',
      true,
      false,
    ],
    ["another's shared idea", { createdById: 'u2', visibility: 'SHARED' }, 'u1', false, false],
    ["another's private idea", { createdById: 'u2', visibility: 'PRIVATE' }, 'u1', false, false],
    ['no signed-in user', { createdById: 'u1', visibility: 'ORG' }, null, false, false],
    ['an empty user id', { createdById: '', visibility: 'PRIVATE' }, '', false, false],
    ['an idea without author', { createdById: '', visibility: 'PRIVATE' }, 'u1', false, false],
  ])('%s: edit %s, delete %s', (_name, idea, userId, edit, remove) => {
    expect(canEditIdea(idea, userId)).toBe(edit);
    expect(isMyIdea(idea, userId)).toBe(remove);
  });
});

describe('idea status moves', () => {
  it.each([
    ['NEW', ['EXPLORING', 'PARKED', 'DROPPED']],
    ['EXPLORING', ['PARKED', 'DROPPED']],
    ['PARKED', ['NEW', 'EXPLORING', 'DROPPED']],
    ['PROMOTED', []],
    ['DROPPED', []],
    ['ARCHIVED', []],
  ])('from %s', (from, to) => {
    expect(nextIdeaStatuses(from)).toEqual(to);
  });

  it('never offers PROMOTED as a move', () => {
    for (const status of ideaStatuses) expect(nextIdeaStatuses(status)).not.toContain('PROMOTED');
  });
});

it.each([
  [{ projectName: 'Website' }, 'Website'],
  [{ projectName: null }, 'General'],
  [{ projectName: '' }, 'General'],
])('the project label of %o is %s', (idea, label) => {
  expect(ideaProjectLabel(idea)).toBe(label);
});

it.each([
  ['task', 'Make it a task'],
  ['proposal', 'Send to governance'],
  ['park', 'Park it for now'],
  ['spike', 'spike'],
  ['constructor', 'constructor'],
])('the route %s reads %s', (route, label) => {
  expect(ideaRouteLabel(route)).toBe(label);
});
