import { describe, expect, it } from 'vitest';
import { normalizeCompanionNotification, type CompanionNotification } from '../data/inboxModel';
import {
  inboxCategory,
  inboxHeaderCount,
  inboxTarget,
  inboxToastText,
  selectNewUnread,
  selectUnreadSince,
  unreadBadge,
} from './inbox';

const item = (fields: Record<string, unknown> = {}): CompanionNotification =>
  normalizeCompanionNotification({ id: 'n', title: 'Title', read: false, ...fields });

describe('inboxCategory', () => {
  it.each([
    [{ kind: 'mention', type: 'TASK_OVERDUE' }, 'mention', 'Mention'],
    [{ kind: 'comment', type: 'TASK_ASSIGNED' }, 'comment', 'Comment'],
    [{ type: 'TASK_OVERDUE' }, 'overdue', 'Overdue'],
    [{ type: 'TASK_ASSIGNED' }, 'assigned', 'Assigned'],
    [{ kind: 'reaction', type: 'ISSUE_CLOSED' }, 'other', 'Update'],
    [{}, 'other', 'Update'],
  ])('%j is a %s labelled %s', (fields, category, label) => {
    const style = inboxCategory(item(fields));
    expect(style.category).toBe(category);
    expect(style.label).toBe(label);
  });
});

describe('inboxTarget', () => {
  it.each([
    [
      { taskId: 't1', projectId: 'p1', issueId: 'i1' },
      { kind: 'task', taskId: 't1', projectId: 'p1' },
    ],
    [
      { taskId: 't1', issueId: 'i1' },
      { kind: 'issue', issueId: 'i1', projectId: null },
    ],
    [
      { issueId: 'i1', projectId: 'p1' },
      { kind: 'issue', issueId: 'i1', projectId: 'p1' },
    ],
    [{ taskId: 't1', projectId: '', issueId: '' }, { kind: 'none' }],
    [{ taskId: 't1' }, { kind: 'none' }],
    [{ projectId: 'p1' }, { kind: 'project', projectId: 'p1' }],
    [{}, { kind: 'none' }],
  ])('%j leads to %j', (fields, target) => {
    expect(inboxTarget(item(fields))).toEqual(target);
    // References that are not inbox items (a toast's) follow the same rule.
    expect(inboxTarget(fields)).toEqual(target);
  });
});

describe('selectNewUnread', () => {
  it('announces unread items not seen before and remembers every unread id', () => {
    const items = [
      item({ id: 'a' }),
      item({ id: 'b', read: true }),
      item({ id: 'c' }),
      item({ id: 'd' }),
    ];
    const { toShow, nextSeenIds } = selectNewUnread(items, new Set(['a', 'b', 'gone']));
    expect(toShow.map((i) => i.id)).toEqual(['c', 'd']);
    expect([...nextSeenIds].sort()).toEqual(['a', 'c', 'd']);
  });

  it('announces nothing again once everything unread was seen', () => {
    const items = [item({ id: 'a' }), item({ id: 'b' })];
    const first = selectNewUnread(items, new Set());
    expect(first.toShow).toHaveLength(2);
    expect(selectNewUnread(items, first.nextSeenIds).toShow).toEqual([]);
  });
});

describe('selectUnreadSince', () => {
  const since = Date.parse('2026-03-02T12:00:00Z');
  const at = (minutes: number) => new Date(since + minutes * 60_000).toISOString();

  it('takes the five newest unread items created after the time', () => {
    const newer = [3, 1, 7, 5, 2, 6, 4].map((m) => item({ id: `n${m}`, createdAt: at(m) }));
    const others = [
      item({ id: 'old', createdAt: at(-5) }),
      item({ id: 'same', createdAt: at(0) }),
      item({ id: 'read', createdAt: at(30), read: true }),
      item({ id: 'bad', createdAt: 'yesterday' }),
      item({ id: 'none' }),
    ];
    expect(selectUnreadSince([...others, ...newer], since).map((i) => i.id)).toEqual([
      'n7',
      'n6',
      'n5',
      'n4',
      'n3',
    ]);
  });

  it.each([
    ['no stored time', null, 5, 0],
    ['a smaller limit', since, 2, 2],
  ])('with %s', (_name, time, limit, expected) => {
    const items = [1, 2, 3].map((m) => item({ id: `n${m}`, createdAt: at(m) }));
    expect(selectUnreadSince(items, time, limit)).toHaveLength(expected);
  });
});

describe('inboxToastText', () => {
  it.each([
    [[{ title: 'Ada mentioned you', body: 'Look here' }], 'Ada mentioned you', 'Look here'],
    [[{ title: '', body: null }], 'New activity', ''],
    [
      [
        { title: 'One', body: 'x' },
        { title: 'Two', body: null },
      ],
      '2 new updates',
      'Mentions, comments and assignments on your work.',
    ],
  ])('%j gives %s / %s', (items, title, body) => {
    expect(inboxToastText(items)).toEqual({ title, body });
  });
});

describe('unreadBadge and the header count', () => {
  it.each([
    [0, false, '', 'All read'],
    [-1, false, '', 'All read'],
    [3, false, '3', '3 unread'],
    [57, true, '57+', '57+ unread'],
  ])('%i (capped %s) is %j and %j', (count, capped, badge, header) => {
    expect(unreadBadge(count, capped)).toBe(badge);
    expect(inboxHeaderCount(count, capped)).toBe(header);
  });
});
