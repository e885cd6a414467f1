import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { timeAgo } from '../data/dates';
import type { Comment, Member } from '../data/taskModel';
import { FailedLine } from '../ui/FailedLine';
import { Spinner } from '../ui/Spinner';
import { Avatar } from './Avatar';
import { errorMessageOf } from './errors';
import {
  composerHint,
  draftQuotaNote,
  insertMention,
  isExactMemberName,
  isMentionableName,
  mentionQueryAt,
  rankMentionCandidates,
  type OpenMention,
} from './mentions';
import { useMountedRef } from '../lib/useMountedRef';

export const postFailedText = 'Could not post that comment.';
export const draftFailedText = 'Could not draft a reply.';
export const commentsOfflineText = "Comments can't be shown while offline.";
export const commentsFailedText = "Couldn't load comments.";

export interface DraftReplyAnswer {
  draft: string;
  remainingToday: number | null;
  dailyLimit: number | null;
}

export interface CommentThreadProps {
  comments: readonly Comment[];
  loading?: boolean;
  readOnly?: boolean;
  onPost: (text: string) => Promise<unknown>;
  members?: readonly Member[];
  onDraftReply?: () => Promise<DraftReplyAnswer>;
  onDraftUsed?: () => void;
  onReportAi?: (draft: string) => void;
  /** The comments were never loaded and cannot be while offline: said instead of "No comments yet.". */
  notLoadedOffline?: boolean;
  /** The last load of the comments failed: said instead of "No comments yet.", or above the ones shown. */
  loadFailed?: boolean;
  /** Loads the comments again (offered on the failed line). */
  onRetry?: () => unknown;
}

/** The comments of a task or an issue: a composer with "@" mentions on top, the thread below. */
export function CommentThread({
  comments,
  loading = false,
  readOnly = false,
  onPost,
  members = [],
  onDraftReply,
  onDraftUsed,
  onReportAi,
  notLoadedOffline = false,
  loadFailed = false,
  onRetry,
}: CommentThreadProps) {
  const host = useCompanionHost();
  const [text, setText] = useState('');
  const [posting, setPosting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mention, setMention] = useState<OpenMention | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [drafting, setDrafting] = useState(false);
  const [quotaNote, setQuotaNote] = useState<string | null>(null);
  const [generated, setGenerated] = useState<string | null>(null);
  const draftInserted = useRef(false);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const pendingCaret = useRef<number | null>(null);
  const mounted = useMountedRef();

  useEffect(() => {
    const caret = pendingCaret.current;
    const field = fieldRef.current;
    if (caret === null || !field) return;
    pendingCaret.current = null;
    field.focus();
    field.setSelectionRange(caret, caret);
  }, [text]);

  const suggestions =
    mention && members.length > 0 && !isExactMemberName(members, mention.query)
      ? rankMentionCandidates(members, mention.query)
      : [];
  const listShown = suggestions.length > 0;

  const recompute = (value: string, caret: number) => {
    setMention(members.length > 0 ? mentionQueryAt(value, caret) : null);
    setHighlight(0);
  };

  const pick = (member: Member) => {
    if (!mention) return;
    const next = insertMention(text, mention, member.name);
    pendingCaret.current = next.caret;
    setText(next.text);
    setMention(null);
  };

  const post = async () => {
    const content = text.trim();
    if (content === '' || posting) return;
    setError(null);
    setPosting(true);
    try {
      await onPost(content);
      if (!mounted.current) return;
      if (draftInserted.current) {
        draftInserted.current = false;
        onDraftUsed?.();
      }
      setText('');
      setMention(null);
      setGenerated(null);
    } catch (err) {
      if (mounted.current) setError(errorMessageOf(err, postFailedText));
    } finally {
      if (mounted.current) setPosting(false);
    }
  };

  const draft = async () => {
    if (!onDraftReply || drafting) return;
    setError(null);
    setQuotaNote(null);
    setDrafting(true);
    try {
      const answer = await onDraftReply();
      if (!mounted.current) return;
      setQuotaNote(draftQuotaNote(answer.remainingToday));
      const reply = answer.draft.trim();
      if (reply === '') return;
      setGenerated(reply);
      setText((current) => (current.trim() === '' ? reply : `${current.trimEnd()}\n\n${reply}`));
      draftInserted.current = true;
      fieldRef.current?.focus();
    } catch (err) {
      if (mounted.current) setError(errorMessageOf(err, draftFailedText));
    } finally {
      if (mounted.current) setDrafting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.shiftKey && e.key.toLowerCase() === 'd') {
      e.preventDefault();
      void draft();
      return;
    }
    if (mod && e.key === 'Enter') {
      e.preventDefault();
      setMention(null);
      void post();
      return;
    }
    if (!listShown) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => (h + 1) % suggestions.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => (h - 1 + suggestions.length) % suggestions.length);
    } else if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      pick(suggestions[Math.min(highlight, suggestions.length - 1)]!);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setMention(null);
    }
  };

  const hint = composerHint({
    hasHardwareKeyboard: host.hasHardwareKeyboard,
    memberCount: members.length,
  });

  return (
    <div>
      {!readOnly ? (
        <div className="relative mb-3">
          <textarea
            ref={fieldRef}
            rows={2}
            placeholder="Add a comment…"
            aria-label="Add a comment"
            role={listShown ? 'combobox' : undefined}
            aria-expanded={listShown ? true : undefined}
            aria-controls={listShown ? 'mention-listbox' : undefined}
            aria-autocomplete={listShown ? 'list' : undefined}
            value={text}
            disabled={posting}
            onChange={(e) => {
              setText(e.target.value);
              setError(null);
              recompute(e.target.value, e.target.selectionStart ?? e.target.value.length);
            }}
            onSelect={(e) => {
              const field = e.currentTarget;
              const caret = field.selectionStart ?? field.value.length;
              const next = members.length > 0 ? mentionQueryAt(field.value, caret) : null;
              if (next?.start !== mention?.start || next?.query !== mention?.query) {
                setMention(next);
                setHighlight(0);
              }
            }}
            onKeyDown={onKeyDown}
            onBlur={() => setMention(null)}
            className="block w-full resize-y rounded-md border border-slate-200 bg-transparent px-2 py-1 text-sm dark:border-slate-700"
          />
          {listShown ? (
            <ul
              id="mention-listbox"
              role="listbox"
              aria-label="Mention someone"
              className="absolute left-0 z-30 mt-1 w-64 rounded-md border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900"
            >
              {suggestions.map((m, i) => (
                <li
                  key={m.id}
                  role="option"
                  aria-selected={i === highlight}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    pick(m);
                  }}
                  className={`flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-sm ${
                    i === highlight ? 'bg-slate-100 dark:bg-slate-800' : ''
                  }`}
                >
                  <span className="truncate">{m.name}</span>
                  {m.isAgentPersona ? (
                    <span className="rounded bg-violet-100 px-1 text-[10px] text-violet-700 dark:bg-violet-500/15 dark:text-violet-300">
                      agent
                    </span>
                  ) : null}
                  {!isMentionableName(m.name) ? (
                    <span
                      className="ml-auto text-[10px] text-slate-400"
                      title="Veltora cannot parse this name as a mention, so they will not be notified."
                    >
                      no alert
                    </span>
                  ) : null}
                </li>
              ))}
            </ul>
          ) : null}
          {error ? (
            <p role="alert" className="mt-1 text-xs text-red-600 dark:text-red-400">
              {error}
            </p>
          ) : quotaNote ? (
            <p className="mt-1 text-xs text-slate-500">{quotaNote}</p>
          ) : null}
          {onReportAi && generated ? (
            <button
              type="button"
              title="Report this AI-generated draft as inappropriate"
              onClick={() => onReportAi(generated)}
              className="mt-1 text-xs text-slate-500 underline"
            >
              Report the AI draft
            </button>
          ) : null}
          <div className="mt-1 flex items-center gap-2">
            <span className="min-w-0 truncate text-xs text-slate-400">{hint}</span>
            <div className="ml-auto flex shrink-0 items-center gap-2 whitespace-nowrap">
              {onDraftReply ? (
                <button
                  type="button"
                  title="Draft a reply with AI, then edit it before sending. Limited per day and per task; you will be told the limit and when it resets."
                  disabled={drafting || posting}
                  onClick={() => void draft()}
                  className="flex items-center gap-1 rounded-md border border-slate-200 px-2 py-1 text-sm text-slate-700 disabled:opacity-60 dark:border-slate-700 dark:text-slate-200"
                >
                  {drafting ? (
                    <>
                      <Spinner size={12} />
                      Drafting…
                    </>
                  ) : (
                    'Draft a reply'
                  )}
                </button>
              ) : null}
              <button
                type="button"
                disabled={text.trim() === '' || posting}
                onClick={() => void post()}
                className="flex items-center gap-1 rounded-md bg-primary px-2 py-1 text-sm text-white disabled:opacity-60"
              >
                {posting ? (
                  <>
                    <Spinner size={12} />
                    Posting…
                  </>
                ) : (
                  'Comment'
                )}
              </button>
            </div>
          </div>
        </div>
      ) : null}
      {loading && comments.length === 0 ? (
        <p className="text-sm text-slate-500">Loading…</p>
      ) : comments.length === 0 && notLoadedOffline ? (
        <p className="text-sm text-slate-500">{commentsOfflineText}</p>
      ) : loadFailed ? (
        <FailedLine
          className="mb-2 text-sm text-red-600 dark:text-red-400"
          text={commentsFailedText}
          onRetry={onRetry}
        />
      ) : comments.length === 0 ? (
        <p className="text-sm text-slate-500">No comments yet.</p>
      ) : null}
      {comments.length > 0 ? (
        <ul className="space-y-3">
          {comments.map((c) => (
            <li key={c.id} className="flex gap-2">
              <Avatar name={c.author.name} size={20} agent={c.author.isAgentPersona} />
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2 text-xs">
                  <span className="font-medium text-slate-800 dark:text-slate-100">
                    {c.author.name || 'Someone'}
                  </span>
                  {c.author.isAgentPersona ? (
                    <span
                      title="An agent"
                      className="rounded bg-violet-100 px-1 text-[10px] text-violet-700 dark:bg-violet-500/15 dark:text-violet-300"
                    >
                      agent
                    </span>
                  ) : null}
                  <span className="text-slate-400">{timeAgo(c.createdAt)}</span>
                </div>
                <p className="select-text whitespace-pre-wrap break-words text-sm text-slate-700 dark:text-slate-200">
                  {c.content}
                </p>
              </div>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
