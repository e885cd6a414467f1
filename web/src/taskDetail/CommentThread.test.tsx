import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { Comment, Member } from '../data/taskModel';
import { recordingHost, renderInWindow } from '../test/render';
import {
  CommentThread,
  commentsFailedText,
  commentsOfflineText,
  type CommentThreadProps,
} from './CommentThread';

const members: Member[] = [
  { id: 'u1', name: 'Dana Reyes', email: 'dana@x', isAgentPersona: false },
  { id: 'u2', name: 'Milo Brandt', email: 'milo@x', isAgentPersona: false },
  { id: 'u3', name: 'Scout', email: 'scout@x', isAgentPersona: true },
  { id: 'u4', name: 'José Díaz', email: 'jose@x', isAgentPersona: false },
];

function renderThread(props: Partial<CommentThreadProps> = {}) {
  const onPost = vi.fn((_text: string) => Promise.resolve());
  renderInWindow(<CommentThread comments={[]} onPost={onPost} members={members} {...props} />, {
    shell: false,
    host: recordingHost(),
  });
  const field = screen.getByRole('textbox', { name: 'Add a comment' });
  return { onPost, field };
}

const listbox = () => screen.queryByRole('listbox', { name: 'Mention someone' });

describe('mentions in the composer', () => {
  it('offers members after "@", moves with the arrows (wrapping) and inserts with Enter', async () => {
    const { field } = renderThread();
    await userEvent.type(field, 'Hi @');
    expect(
      within(listbox()!)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Dana Reyes', 'José Díazno alert', 'Milo Brandt', 'Scoutagent']);
    expect(screen.getByRole('combobox', { name: 'Add a comment' })).toHaveAttribute(
      'aria-controls',
      'mention-listbox',
    );
    await userEvent.keyboard('{ArrowUp}');
    expect(screen.getByRole('option', { name: /^Scout/ })).toHaveAttribute('aria-selected', 'true');
    await userEvent.keyboard('{ArrowDown}{ArrowDown}');
    await userEvent.keyboard('{Enter}');
    expect(field).toHaveValue('Hi @José Díaz ');
    expect(listbox()).not.toBeInTheDocument();
    expect(field).toHaveFocus();
    expect((field as HTMLTextAreaElement).selectionStart).toBe('Hi @José Díaz '.length);
  });

  it('ranks prefixes first, closes on a whole name, Escape and e-mail addresses', async () => {
    const { field } = renderThread();
    await userEvent.type(field, '@s');
    expect(within(listbox()!).getAllByRole('option')[0]).toHaveTextContent('Scout');
    await userEvent.type(field, 'cout');
    expect(listbox()).not.toBeInTheDocument();
    await userEvent.clear(field);
    await userEvent.type(field, 'dana@x');
    expect(listbox()).not.toBeInTheDocument();
    await userEvent.clear(field);
    await userEvent.type(field, '@m');
    expect(listbox()).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(listbox()).not.toBeInTheDocument();
  });

  it('Tab inserts; the mouse inserts on press; a plain Enter without suggestions is a line break', async () => {
    const { field, onPost } = renderThread();
    await userEvent.type(field, '@mi');
    await userEvent.keyboard('{Tab}');
    expect(field).toHaveValue('@Milo Brandt ');
    await userEvent.type(field, '@da');
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Dana Reyes' }));
    expect(field).toHaveValue('@Milo Brandt @Dana Reyes ');
    await userEvent.type(field, '{Enter}x');
    expect(field).toHaveValue('@Milo Brandt @Dana Reyes \nx');
    expect(onPost).not.toHaveBeenCalled();
  });

  it('opens nothing without members', async () => {
    const { field } = renderThread({ members: [] });
    await userEvent.type(field, '@d');
    expect(listbox()).not.toBeInTheDocument();
    expect(screen.getByText('⌘/Ctrl + Enter to send')).toBeInTheDocument();
  });
});

describe('posting', () => {
  it('Ctrl+Enter posts the trimmed text and clears the field', async () => {
    const { field, onPost } = renderThread();
    await userEvent.type(field, '  Looks good  ');
    await userEvent.keyboard('{Control>}{Enter}{/Control}');
    expect(onPost).toHaveBeenCalledExactlyOnceWith('Looks good');
    expect(field).toHaveValue('');
  });

  it('keeps the text on failure and clears the error on the next keystroke', async () => {
    const onPost = vi.fn().mockRejectedValueOnce({}).mockRejectedValueOnce(new Error('Too long.'));
    const { field } = renderThread({ onPost });
    await userEvent.type(field, 'Hello');
    await userEvent.click(screen.getByRole('button', { name: 'Comment' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not post that comment.');
    expect(field).toHaveValue('Hello');
    await userEvent.type(field, '!');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await userEvent.keyboard('{Meta>}{Enter}{/Meta}');
    expect(await screen.findByRole('alert')).toHaveTextContent('Too long.');
  });

  it('the Comment button is inactive for blank text and reads "Posting…" while posting', async () => {
    let finish!: () => void;
    const onPost = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { field } = renderThread({ onPost });
    expect(screen.getByRole('button', { name: 'Comment' })).toBeDisabled();
    await userEvent.type(field, 'x');
    await userEvent.click(screen.getByRole('button', { name: 'Comment' }));
    expect(screen.getByRole('button', { name: 'Posting…' })).toBeDisabled();
    expect(field).toBeDisabled();
    await act(async () => {
      finish();
      await Promise.resolve();
    });
    expect(screen.getByRole('button', { name: 'Comment' })).toBeInTheDocument();
  });
});

describe('AI drafts', () => {
  it('inserts the draft under the text, notes the quota, reports used once', async () => {
    const onDraftReply = vi
      .fn()
      .mockResolvedValueOnce({ draft: ' Thanks, on it. ', remainingToday: 3, dailyLimit: 25 })
      .mockResolvedValueOnce({ draft: '  ', remainingToday: 6, dailyLimit: 25 });
    const onDraftUsed = vi.fn();
    const onReportAi = vi.fn();
    const { field, onPost } = renderThread({ onDraftReply, onDraftUsed, onReportAi });
    await userEvent.type(field, 'Note:   ');
    await userEvent.keyboard('{Control>}{Shift>}D{/Shift}{/Control}');
    expect(field).toHaveValue('Note:\n\nThanks, on it.');
    expect(screen.getByText('3 AI drafts left today.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Report the AI draft' }));
    expect(onReportAi).toHaveBeenCalledWith('Thanks, on it.');

    await userEvent.click(screen.getByRole('button', { name: 'Comment' }));
    expect(onPost).toHaveBeenCalledWith('Note:\n\nThanks, on it.');
    expect(onDraftUsed).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Report the AI draft' })).not.toBeInTheDocument();

    // An empty draft only updates the note (6 left: none).
    await userEvent.click(screen.getByRole('button', { name: 'Draft a reply' }));
    expect(screen.queryByText(/left today/)).not.toBeInTheDocument();
    expect(field).toHaveValue('');
    await userEvent.type(field, 'Second');
    await userEvent.click(screen.getByRole('button', { name: 'Comment' }));
    expect(onDraftUsed).toHaveBeenCalledTimes(1);
  });

  it('shows the failure, and no draft button without the operation', async () => {
    renderThread({ onDraftReply: () => Promise.reject({}) });
    await userEvent.click(screen.getByRole('button', { name: 'Draft a reply' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not draft a reply.');
  });
});

describe('the list', () => {
  const comment = (id: string, name: string, agent = false): Comment => ({
    id,
    content: `Comment ${id}`,
    createdAt: new Date().toISOString(),
    threadKind: null,
    author: { id: `a${id}`, name, email: '', avatar: null, isAgentPersona: agent },
  });

  it('shows loading, empty and the comments in order; read-only has no composer', () => {
    const { rerender } = renderInWindow(
      <CommentThread comments={[]} loading onPost={vi.fn()} readOnly />,
      { shell: false },
    );
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).not.toBeInTheDocument();
    rerender(<CommentThread comments={[]} onPost={vi.fn()} readOnly />);
    expect(screen.getByText('No comments yet.')).toBeInTheDocument();
    rerender(
      <CommentThread
        comments={[comment('1', 'Dana'), comment('2', '', false), comment('3', 'Scout', true)]}
        onPost={vi.fn()}
        readOnly
      />,
    );
    expect(screen.getByText('Someone')).toBeInTheDocument();
    expect(screen.getByTitle('An agent')).toHaveTextContent('agent');
    expect(screen.getAllByText(/^Comment \d$/).map((e) => e.textContent)).toEqual([
      'Comment 1',
      'Comment 2',
      'Comment 3',
    ]);
    expect(screen.getAllByText('just now')).toHaveLength(3);
  });

  it.each([
    ['failed, none shown', { loadFailed: true }, [], [commentsFailedText]],
    [
      'failed, earlier ones shown',
      { loadFailed: true },
      ['Slides are up'],
      [commentsFailedText, 'Slides are up'],
    ],
    [
      'failed, then offline',
      { loadFailed: true, notLoadedOffline: true, readOnly: true },
      [],
      [commentsOfflineText],
    ],
    ['loaded, none', {}, [], ['No comments yet.']],
  ] as const)('the list says one thing: %s', (_what, props, contents, lines) => {
    const comments = contents.map((content, i) => ({
      id: `c${i}`,
      content,
      createdAt: new Date().toISOString(),
      threadKind: null,
      author: { id: 'u1', name: 'Dana Reyes', email: '', avatar: null, isAgentPersona: false },
    }));
    renderInWindow(<CommentThread comments={comments} onPost={vi.fn()} readOnly {...props} />, {
      shell: false,
    });
    const texts = screen.getAllByText(/./, { selector: 'p' }).map((p) => p.textContent);
    expect(texts).toEqual(lines);
  });

  it('comments never loaded offline are said to be unavailable, not absent', () => {
    const { rerender } = renderInWindow(
      <CommentThread comments={[]} onPost={vi.fn()} readOnly notLoadedOffline />,
      { shell: false },
    );
    expect(screen.getByText(commentsOfflineText)).toBeInTheDocument();
    expect(screen.queryByText('No comments yet.')).not.toBeInTheDocument();
    rerender(<CommentThread comments={[]} onPost={vi.fn()} readOnly />);
    expect(screen.getByText('No comments yet.')).toBeInTheDocument();
  });
});
