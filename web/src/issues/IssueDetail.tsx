import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { ageLabel } from '../data/dates';
import {
  issueProjectLabel,
  issueSeverities,
  issueSeverityColors,
  issueSeverityLabels,
  issueStatusLabels,
  issueTypeLabels,
  issueTypes,
  needsResolution,
  nextIssueStatuses,
  type Issue,
  type IssueStatus,
} from '../data/issueModel';
import { artifactUrl } from '../data/ranking';
import type { Project } from '../data/taskModel';
import { AutoGrowTitle, copyLinkWithFeedback, useFollowedText } from '../taskDetail';
import type { CopiedState } from '../taskDetail/detailLogic';
import { ProjectPicker } from '../tasks/ProjectPicker';
import { useTimeouts } from '../lib/useTimeouts';
import { CopyLinkButton, detailIconProps, OpenInWebButton } from '../ui/LinkActions';
import { OptionSelect } from '../ui/OptionSelect';
import { SheetHeader } from '../ui/SheetHeader';
import { Spinner } from '../ui/Spinner';
import type { IssueChanges } from './useIssueActions';

export const resolvePrompts: Record<'RESOLVED' | 'WONT_FIX', string> = {
  RESOLVED: 'How was this resolved?',
  WONT_FIX: "Why won't this be fixed?",
};
const confirmLabels: Record<'RESOLVED' | 'WONT_FIX', string> = {
  RESOLVED: 'Resolve',
  WONT_FIX: "Won't fix",
};

export interface IssueDetailProps {
  issue: Issue;
  readOnly: boolean;
  busy: boolean;
  error: string | null;
  onTransition: (status: IssueStatus) => unknown;
  /** May answer whether the change went through; the note form closes when it did. */
  onResolve: (note: string, status: 'RESOLVED' | 'WONT_FIX') => unknown;
  onEdit: (changes: IssueChanges) => unknown;
  onMoveProject: (projectId: string) => unknown;
  moveProjects: readonly Pick<Project, 'id' | 'name' | 'color'>[];
  onClose: () => void;
  commentSlot?: ReactNode;
  attachmentSlot?: ReactNode;
}

function ErrorLine({ text }: { text: string }) {
  return (
    <p
      role="alert"
      className="my-2 rounded-md bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-500/10 dark:text-red-300"
    >
      {text}
    </p>
  );
}

const rowsFor = (text: string) => Math.min(8, Math.max(2, text.split('\n').length));

/** The detail sheet of one issue. */
export function IssueDetail({
  issue,
  readOnly,
  busy,
  error,
  onTransition,
  onResolve,
  onEdit,
  onMoveProject,
  moveProjects,
  onClose,
  commentSlot,
  attachmentSlot,
}: IssueDetailProps) {
  const host = useCompanionHost();
  const editable = !readOnly;
  const [copied, setCopied] = useState<CopiedState>(null);
  const schedule = useTimeouts();
  const title = useFollowedText(issue.title);
  // The service's null and the empty field are the same "no description".
  const description = useFollowedText(issue.description ?? '');
  const [noteFor, setNoteFor] = useState<'RESOLVED' | 'WONT_FIX' | null>(null);
  const [note, setNote] = useState('');

  const link = artifactUrl(
    { kind: 'issue', projectId: issue.projectId, issueId: issue.id },
    { absolute: true, origin: host.appBaseUrl },
  );

  const commitTitle = () => {
    const text = title.value.trim();
    if (text === '') {
      title.reset();
      return;
    }
    if (text !== issue.title) void onEdit({ title: text });
    else title.reset();
  };

  const commitDescription = () => {
    const text = description.value;
    if (text !== (issue.description ?? '')) void onEdit({ description: text === '' ? null : text });
  };

  const moves = editable ? nextIssueStatuses(issue.status) : [];

  const choose = (status: IssueStatus) => {
    if (status === 'RESOLVED' || status === 'WONT_FIX') {
      setNoteFor(status);
      setNote('');
    } else {
      void onTransition(status);
    }
  };

  const confirm = async () => {
    const text = note.trim();
    if (!noteFor || text === '' || busy) return;
    const done = await onResolve(text, noteFor);
    if (done === true) setNoteFor(null);
  };

  const severityColor = issueSeverityColors[issue.severity];

  return (
    <div className="flex min-h-full flex-col" data-view="issue-detail">
      <SheetHeader
        title="Issue"
        onBack={onClose}
        testId="issue-detail-back"
        actions={
          <>
            <CopyLinkButton
              copied={copied}
              onCopy={() =>
                void copyLinkWithFeedback({
                  link,
                  copyText: (text) => host.copyText(text),
                  setCopied,
                  schedule,
                })
              }
            />
            <OpenInWebButton onOpen={() => host.openExternal(link)} />
          </>
        }
      />
      <div className="mx-auto w-full max-w-3xl flex-1 px-4 pb-8 pt-3">
        {editable ? (
          <AutoGrowTitle
            value={title.value}
            onChange={title.setValue}
            onCommit={commitTitle}
            ariaLabel="Issue title"
            testId="issue-detail-title"
            className="text-lg font-semibold text-slate-900 dark:text-slate-100"
          />
        ) : (
          <h2 className="select-text text-lg font-semibold text-slate-900 dark:text-slate-100">
            {issue.title}
          </h2>
        )}

        <div className="mt-2 flex items-center gap-1.5 text-sm text-slate-600 dark:text-slate-300">
          <svg {...detailIconProps} className="h-4 w-4 shrink-0 text-slate-400">
            <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
          </svg>
          {issue.projectId === null && editable ? (
            <ProjectPicker
              projects={moveProjects}
              value={null}
              onChange={(id) => {
                if (id) void onMoveProject(id);
              }}
              compact
              portalMenu
              disabled={busy}
              ariaLabel="File this issue into a project"
              placeholder="General · file into a project…"
            />
          ) : (
            <span data-testid="issue-project">{issueProjectLabel(issue)}</span>
          )}
        </div>

        <div className="mt-2 flex flex-wrap items-center gap-2 text-xs">
          {editable ? (
            <OptionSelect
              aria-label="Severity"
              options={issueSeverities}
              labels={issueSeverityLabels}
              value={issue.severity}
              onChange={(severity) => void onEdit({ severity })}
              style={{ color: severityColor, borderColor: severityColor }}
              className="chip-select rounded-full border bg-transparent py-0.5 pl-2"
            />
          ) : (
            <span
              className="rounded-full border px-2 py-0.5"
              style={{ color: severityColor, borderColor: severityColor }}
            >
              {issueSeverityLabels[issue.severity]}
            </span>
          )}
          <span
            data-testid="issue-status"
            className="rounded-full bg-slate-100 px-2 py-0.5 text-slate-600 dark:bg-slate-800 dark:text-slate-300"
          >
            {issueStatusLabels[issue.status]}
          </span>
          {editable ? (
            <OptionSelect
              aria-label="Issue type"
              options={issueTypes}
              labels={issueTypeLabels}
              value={issue.type}
              onChange={(type) => void onEdit({ type })}
              className="chip-select rounded-full border border-slate-200 bg-transparent py-0.5 pl-2 text-slate-600 dark:border-slate-700 dark:text-slate-300"
            />
          ) : (
            <span className="text-slate-600 dark:text-slate-300">
              {issueTypeLabels[issue.type]}
            </span>
          )}
          <span className="text-slate-500">open {ageLabel(issue.reportedAt)}</span>
        </div>

        <div className="mt-3">
          {editable ? (
            <textarea
              rows={rowsFor(description.value)}
              aria-label="Issue description"
              placeholder="What happened, steps to reproduce, impact…"
              value={description.value}
              onChange={(e) => description.setValue(e.target.value)}
              onBlur={commitDescription}
              className="block w-full resize-none rounded-md border border-slate-200 bg-transparent px-2 py-1 text-sm dark:border-slate-700"
            />
          ) : issue.description ? (
            <p className="whitespace-pre-wrap text-sm text-slate-700 dark:text-slate-200">
              {issue.description}
            </p>
          ) : null}
        </div>

        {issue.resolution ? (
          <section className="mt-3 rounded-md border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm dark:border-emerald-500/30 dark:bg-emerald-500/10">
            <h3 className="text-xs font-semibold uppercase tracking-wide text-emerald-700 dark:text-emerald-300">
              Resolution
            </h3>
            <p className="whitespace-pre-wrap text-slate-700 dark:text-slate-200">
              {issue.resolution}
            </p>
          </section>
        ) : null}

        {issue.linkedTaskId && issue.projectId ? (
          <button
            type="button"
            onClick={() =>
              host.openExternal(
                artifactUrl(
                  { kind: 'task', projectId: issue.projectId!, taskId: issue.linkedTaskId! },
                  { absolute: true, origin: host.appBaseUrl },
                ),
              )
            }
            className="mt-3 text-sm text-primary underline-offset-2 hover:underline"
          >
            View linked task
          </button>
        ) : null}

        {moves.length > 0 ? (
          <section className="mt-4" aria-label="Move issue">
            <div className="flex items-center gap-2 text-sm text-slate-600 dark:text-slate-300">
              <span>Move to </span>
              {busy ? <Spinner size={12} /> : null}
            </div>
            {error ? <ErrorLine text={error} /> : null}
            <div className="mt-2 flex flex-wrap gap-2">
              {moves.map((status) => (
                <button
                  key={status}
                  type="button"
                  disabled={busy}
                  aria-pressed={noteFor === status ? true : undefined}
                  onClick={() => choose(status)}
                  className="rounded-md border border-slate-200 px-2.5 py-1 text-sm hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800"
                >
                  {issueStatusLabels[status]}
                </button>
              ))}
            </div>
            {noteFor && needsResolution(noteFor) ? (
              <NoteForm
                key={noteFor}
                status={noteFor}
                note={note}
                busy={busy}
                onNote={setNote}
                onCancel={() => setNoteFor(null)}
                onConfirm={() => void confirm()}
              />
            ) : null}
          </section>
        ) : error ? (
          // No move block to carry it (a final status): the error still shows.
          <ErrorLine text={error} />
        ) : null}

        {attachmentSlot ? <div className="mt-4">{attachmentSlot}</div> : null}
        {commentSlot ? (
          <section className="mt-4">
            <h2 className="mb-2 text-sm font-semibold text-slate-800 dark:text-slate-100">
              Comments
            </h2>
            {commentSlot}
          </section>
        ) : null}
      </div>
    </div>
  );
}

function NoteForm({
  status,
  note,
  busy,
  onNote,
  onCancel,
  onConfirm,
}: {
  status: 'RESOLVED' | 'WONT_FIX';
  note: string;
  busy: boolean;
  onNote: (text: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const promptId = useId();
  useEffect(() => ref.current?.focus(), []);
  return (
    <div className="mt-3 rounded-md border border-slate-200 p-3 dark:border-slate-700">
      <p id={promptId} className="text-sm text-slate-700 dark:text-slate-200">
        {resolvePrompts[status]}
      </p>
      <textarea
        ref={ref}
        aria-labelledby={promptId}
        rows={2}
        value={note}
        placeholder="Add a short note (required)…"
        onChange={(e) => onNote(e.target.value)}
        className="mt-1 block w-full resize-none rounded-md border border-slate-200 bg-transparent px-2 py-1 text-sm dark:border-slate-700"
      />
      <div className="mt-2 flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md px-3 py-1 text-sm text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={busy || note.trim() === ''}
          onClick={onConfirm}
          className="rounded-md bg-primary px-3 py-1 text-sm text-white disabled:opacity-50"
        >
          {busy ? 'Saving…' : confirmLabels[status]}
        </button>
      </div>
    </div>
  );
}
