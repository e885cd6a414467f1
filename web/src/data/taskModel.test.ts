import { describe, expect, it } from 'vitest';
import {
  assigneeLabel,
  attachmentPreviewKind,
  avatarInitials,
  canPreviewAttachment,
  commentHtmlToText,
  decodeHtmlEntities,
  formatFileSize,
  hostOf,
  listDividerClass,
  mergeById,
  normalizeAttachment,
  normalizeComment,
  normalizeMember,
  normalizeProject,
  normalizeTask,
  pickableProjects,
  priorityStyle,
  rowDividerClass,
  taskStatusStyle,
} from './taskModel';

describe('normalizeTask', () => {
  it('fills every field of an empty object without throwing', () => {
    for (const input of [{}, null, undefined, 'x', 5, []]) {
      expect(normalizeTask(input)).toEqual({
        id: '',
        title: '',
        description: null,
        status: 'TODO',
        priority: 'MEDIUM',
        dueDate: null,
        progress: 0,
        completedAt: null,
        project: { id: '', name: '', color: null },
        parent: null,
        sourceUrl: null,
      });
    }
  });

  it('reads a full service task', () => {
    expect(
      normalizeTask({
        id: 42,
        title: 'Ship',
        description: 'Now',
        status: 'REVIEW',
        priority: 'CRITICAL',
        dueDate: '2025-04-01T00:00:00.000Z',
        progress: 55,
        completedAt: '2025-03-30T10:00:00Z',
        projectId: 7,
        projectName: 'Site',
        projectColor: '#fff',
        project: { id: 'ignored', name: 'ignored', color: '#000', status: 'ACTIVE' },
        parent: { id: 3 },
        hasSubtasks: true,
        openSubtaskCount: 2,
        sourceUrl: 'https://x.test/a',
        isRecurring: false,
        recurringRule: 'FREQ=DAILY',
        assignee: { id: 9, name: 'Ann', email: 'a@x' },
      }),
    ).toEqual({
      id: '42',
      title: 'Ship',
      description: 'Now',
      status: 'REVIEW',
      priority: 'CRITICAL',
      dueDate: '2025-04-01',
      progress: 55,
      completedAt: '2025-03-30T10:00:00Z',
      project: { id: '7', name: 'Site', color: '#000', status: 'ACTIVE' },
      parent: { id: '3', title: '' },
      hasSubtasks: true,
      openSubtaskCount: 2,
      sourceUrl: 'https://x.test/a',
      isRecurring: false,
      assignee: { id: '9', name: 'Ann' },
    });
  });

  it.each<[string, object, object]>([
    [
      'unknown enumerations',
      { status: 'ARCHIVED', priority: 'URGENT' },
      { status: 'TODO', priority: 'MEDIUM' },
    ],
    ['an empty due date', { dueDate: '' }, { dueDate: null }],
    ['a numeric progress only', { progress: '40' }, { progress: 0 }],
    ['completedAt null kept', { completedAt: null }, { completedAt: null }],
    [
      'the project from the nested object',
      { project: { id: 'p', name: 'P' } },
      { project: { id: 'p', name: 'P', color: null } },
    ],
    [
      'a project colour from the flat field',
      { projectColor: '#abc' },
      { project: { id: '', name: '', color: '#abc' } },
    ],
    [
      'the parent from flat fields',
      { parentId: 'p1', parentTitle: 'Up' },
      { parent: { id: 'p1', title: 'Up' } },
    ],
    [
      'a parent object without id',
      { parent: { title: 'x' }, parentId: 'p2' },
      { parent: { id: 'p2', title: '' } },
    ],
    ['a recurring rule', { recurringRule: 'FREQ=WEEKLY' }, { isRecurring: true }],
    ['an unassigned task', { assignee: null }, { assignee: null }],
    ['an assignee without id', { assignee: { name: 'x' } }, { assignee: null }],
  ])('reads %s', (_name, input, expected) => {
    expect(normalizeTask(input)).toMatchObject(expected);
  });

  it('tells an unknown assignee from an unassigned one', () => {
    expect(normalizeTask({})).not.toHaveProperty('assignee');
    expect(normalizeTask({ recurringRule: null })).not.toHaveProperty('isRecurring');
    expect(normalizeTask({ assignee: undefined })).not.toHaveProperty('assignee');
  });
});

describe('normalizeProject', () => {
  it('reads every field', () => {
    expect(
      normalizeProject(
        {
          id: 1,
          name: 'Site',
          status: 'WHATEVER',
          color: '#123',
          currency: 'EUR',
          progress: 20,
          startDate: '2025-01-01T00:00:00Z',
          endDate: 5,
          description: '  keep  ',
          _count: { tasks: 12 },
          owner: { id: 'u1', name: 'Ann' },
        },
        'u1',
      ),
    ).toEqual({
      id: '1',
      name: 'Site',
      status: 'WHATEVER',
      isMine: true,
      color: '#123',
      currency: 'EUR',
      progress: 20,
      startDate: '2025-01-01',
      endDate: null,
      description: '  keep  ',
      taskCount: 12,
      ownerName: 'Ann',
    });
  });

  it.each<[string, object, string | undefined, boolean | undefined]>([
    ['no user id', { ownerId: 'u1' }, undefined, undefined],
    ['the owner id', { ownerId: 'u1', owner: { id: 'u2' } }, 'u1', true],
    ['a numeric owner id', { ownerId: 5 }, '5', true],
    ['a member by userId', { ownerId: 'x', members: [{ userId: 'u1' }] }, 'u1', true],
    ['a member by user.id', { members: [{ user: { id: 'u1' } }] }, 'u1', true],
    ['someone else', { ownerId: 'x', members: [{ userId: 'y' }] }, 'u1', false],
  ])('decides isMine with %s', (_name, input, userId, isMine) => {
    const project = normalizeProject(input, userId);
    if (isMine === undefined) expect(project).not.toHaveProperty('isMine');
    else expect(project.isMine).toBe(isMine);
  });

  it('drops a blank description', () => {
    expect(normalizeProject({ description: ' \n ' }).description).toBeNull();
  });
});

describe('members, comments and attachments', () => {
  it('normalises a member', () => {
    expect(normalizeMember({ id: 3, name: 'Scout', isAgentPersona: 'true' })).toEqual({
      id: '3',
      name: 'Scout',
      email: '',
      isAgentPersona: false,
    });
  });

  it('normalises a comment and its author', () => {
    expect(
      normalizeComment({
        id: 'c1',
        content: '<p>Hi &amp; bye</p>',
        createdAt: '2025-01-01T00:00:00Z',
        threadKind: 'AGENT',
        author: { id: 'a', name: 'Scout', avatar: 4, isAgentPersona: true },
      }),
    ).toEqual({
      id: 'c1',
      content: 'Hi & bye',
      createdAt: '2025-01-01T00:00:00Z',
      threadKind: 'AGENT',
      author: { id: 'a', name: 'Scout', email: '', avatar: null, isAgentPersona: true },
    });
    expect(normalizeComment({ threadKind: 'HUMAN' })).toEqual({
      id: '',
      content: '',
      createdAt: '',
      threadKind: null,
      author: { id: '', name: '', email: '', avatar: null, isAgentPersona: false },
    });
  });

  it('normalises an attachment', () => {
    expect(
      normalizeAttachment({ id: 1, size: '2048', uploadedBy: { id: 2, avatar: 'a.png' } }),
    ).toEqual({
      id: '1',
      fileName: 'file',
      mimeType: 'application/octet-stream',
      size: 2048,
      createdAt: '',
      uploadedBy: { id: '2', name: '', avatar: 'a.png', isAgentPersona: false },
    });
    expect(normalizeAttachment({ size: 'big', uploadedBy: 'x' })).toMatchObject({
      size: 0,
      uploadedBy: null,
    });
  });
});

describe('labels and colours', () => {
  it.each<[unknown, string, string]>([
    ['CRITICAL', 'Critical', '#b91c1c'],
    ['HIGH', 'High', '#b45309'],
    ['MEDIUM', 'Medium', '#0369a1'],
    ['LOW', 'Low', '#475569'],
    ['NOPE', 'Medium', '#0369a1'],
  ])('priority %s', (value, label, color) => {
    expect(priorityStyle(value)).toMatchObject({ label, color });
  });

  it.each<[unknown, string, string]>([
    ['TODO', 'To do', '#475569'],
    ['IN_PROGRESS', 'In progress', '#4338ca'],
    ['REVIEW', 'Review', '#6d28d9'],
    ['DONE', 'Done', '#047857'],
    ['BLOCKED', 'Blocked', '#be123c'],
    [undefined, 'To do', '#475569'],
  ])('status %s', (value, label, color) => {
    expect(taskStatusStyle(value)).toMatchObject({ label, color });
  });

  it('makes the comfortable divider one step darker', () => {
    expect(listDividerClass()).toBe(rowDividerClass);
    expect(listDividerClass('comfortable')).not.toBe(rowDividerClass);
  });
});

describe('display helpers', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_576, '1.0 MB'],
    [9.94 * 1_048_576, '9.9 MB'],
    [10_485_760, '10 MB'],
    [-1, ''],
    [Number.POSITIVE_INFINITY, ''],
  ])('formatFileSize(%d) = %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it.each<[string, string, boolean]>([
    ['IMAGE/PNG', 'image', true],
    ['image/avif', 'image', true],
    ['image/svg+xml', 'none', false],
    [' application/PDF ', 'pdf', true],
    ['text/plain', 'none', false],
  ])('%s previews as %s', (mimeType, kind, can) => {
    expect(attachmentPreviewKind({ mimeType })).toBe(kind);
    expect(canPreviewAttachment({ mimeType })).toBe(can);
  });

  it.each<[unknown, string | null]>([
    ['https://example.com/a?b', 'example.com'],
    ['http://localhost:3001/x', 'localhost:3001'],
    ['ftp://example.com', null],
    ['not a url', null],
    ['', null],
    [null, null],
  ])('hostOf(%o) = %o', (url, host) => {
    expect(hostOf(url)).toBe(host);
  });

  it.each<[Parameters<typeof assigneeLabel>[0], string]>([
    [undefined, 'You'],
    [null, 'Unassigned'],
    [{ id: 'me', name: 'Dana' }, 'You'],
    [{ id: 'x', name: '  Milo  ' }, 'Milo'],
    [{ id: 'x', name: ' ' }, 'Someone else'],
  ])('assigneeLabel(%o)', (assignee, label) => {
    expect(assigneeLabel(assignee, 'me')).toBe(label);
  });

  it.each<[unknown, string]>([
    ['', '?'],
    ['   ', '?'],
    [null, '?'],
    ['scout', 'SC'],
    ['Dana Reyes', 'DR'],
    ['Mary Ann  Smith', 'MS'],
    ['x', 'X'],
  ])('avatarInitials(%o) = %s', (name, initials) => {
    expect(avatarInitials(name)).toBe(initials);
  });

  it('merges by id keeping the first list first', () => {
    expect(
      mergeById(
        [{ id: 'a', n: 1 }],
        [
          { id: 'a', n: 2 },
          { id: 'b', n: 3 },
        ],
      ),
    ).toEqual([
      { id: 'a', n: 1 },
      { id: 'b', n: 3 },
    ]);
  });

  it('offers open projects and the selected one whatever its status', () => {
    const projects = [
      { id: '1', status: 'ACTIVE' },
      { id: '2', status: 'completed' },
      { id: '3', status: 'CANCELLED' },
      { id: '4', status: '' },
    ];
    expect(pickableProjects(projects).map((p) => p.id)).toEqual(['1', '4']);
    expect(pickableProjects(projects, '3').map((p) => p.id)).toEqual(['1', '3', '4']);
  });
});

describe('commentHtmlToText', () => {
  it.each<[string, string, string]>([
    ['plain text with angle brackets', 'a < b and c > d', 'a < b and c > d'],
    ['an opening tag without its closing tag', '<p>unclosed', '<p>unclosed'],
    ['text before the first tag', 'Hi <p>there</p>', 'Hi <p>there</p>'],
    ['a paragraph', '<p>Hello <b>world</b></p>', 'Hello world'],
    [
      'a link whose text is its href',
      '<p><a href="https://x.test/a">https://x.test/a</a></p>',
      'https://x.test/a',
    ],
    [
      'a link with other text',
      '<p>See <a href="https://x.test">the doc</a>.</p>',
      'See the doc (https://x.test).',
    ],
    ['a link to an anchor', "<p><a href='#top'>top</a></p>", 'top'],
    ['a link without text', '<p><a href="https://x.test"></a></p>', 'https://x.test'],
    [
      'an escaped href equal to its text',
      '<p><a href="https://x.test/?a=1&amp;b=2">https://x.test/?a=1&b=2</a></p>',
      'https://x.test/?a=1&b=2',
    ],
    ['a link without href', '<p><a name="x">anchor</a> text</p>', 'anchor text'],
    ['an unclosed link', '<p>a <a href="https://x">b</p>', 'a b'],
    [
      'line breaks and lists',
      '<div>One<br>Two<ul><li>A</li><li>B</li></ul></div>',
      'One\nTwo\n- A\n- B',
    ],
    ['comments and carriage returns', '<p>A<!-- hidden -->\r\nB</p>', 'A\nB'],
    ['many blank lines', '<p>A</p><p></p><p></p><p>B</p>', 'A\n\nB'],
    [
      'entities',
      '<p>&lt;tag&gt; &quot;q&quot; &#39;s&#039; &apos;x&APOS; &amp;lt; &#128512; &#0; &nbsp;x</p>',
      "<tag> \"q\" 's' 'x' &lt; 😀 x",
    ],
    ['spaces and tabs', '<p>  a \t  b  </p>', 'a b'],
  ])('%s', (_name, html, text) => {
    expect(commentHtmlToText(html)).toBe(text);
  });

  it('decodes an escaped escape only once', () => {
    expect(decodeHtmlEntities('&amp;amp; &AMP;lt;')).toBe('&amp; &lt;');
  });
});
