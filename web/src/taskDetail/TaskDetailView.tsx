import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { artifactUrl } from '../data/ranking';
import { hostOf, priorityStyle, type Member, type Task } from '../data/taskModel';
import { FailedLine } from '../ui/FailedLine';
import { CopyLinkButton, OpenInWebButton } from '../ui/LinkActions';
import { SheetHeader } from '../ui/SheetHeader';
import { Spinner } from '../ui/Spinner';
import { fieldDate } from '../ui/useDateEntry';
import { AutoGrowTitle } from './AutoGrowTitle';
import {
  copyLinkWithFeedback,
  findScrollParent,
  statusWords,
  subtaskProgressLabel,
  subtaskScrollTop,
  type CopiedState,
} from './detailLogic';
import { DueDateField } from './DueDateField';
import { errorMessageOf } from './errors';
import { ReassignMenu } from './ReassignMenu';
import { useSyncedField } from './useSyncedField';
import { useMountedRef } from '../lib/useMountedRef';
import { useTimeouts } from '../lib/useTimeouts';

export const restrictedSourceText = 'Captured from a restricted page, so it cannot be opened.';
export const addSubtaskFailedText = 'Could not add that subtask.';
export const subtasksOfflineText = "Subtasks can't be shown while offline.";
export const subtasksFailedText = "Couldn't load subtasks.";
export { dueDateRefusedText, noDueDateText } from './DueDateField';

export interface TaskDetailViewProps {
  task: Task;
  subtasks: readonly Task[];
  subtasksLoading?: boolean;
  /** The task has subtasks that were never loaded and cannot be while offline. */
  subtasksNotLoadedOffline?: boolean;
  /** The last load of the subtasks failed. */
  subtasksLoadFailed?: boolean;
  /** Loads the subtasks again (offered on the failed line). */
  onRetrySubtasks?: () => unknown;
  readOnly?: boolean;
  error?: string | null;
  onEdit: (changes: Partial<Pick<Task, 'title' | 'description' | 'dueDate'>>) => void;
  /**
   * The due date the user's last change set while the service has not answered it (null: none);
   * undefined while no such change is out. The date field takes it as its last word.
   */
  pendingDueDate?: string | null;
  onToggleSubtask: (subtask: Task, done: boolean) => void;
  onAddSubtask?: (title: string) => Promise<unknown>;
  onAssignSubtask?: (subtask: Task, memberId: string) => Promise<unknown>;
  assignMembers?: readonly Member[];
  assignMembersLoading?: boolean;
  /** The people to assign to could not be loaded. */
  assignMembersLoadFailed?: boolean;
  /** Loads the people again (offered in the subtasks' assignee menus). */
  onRetryAssignMembers?: () => unknown;
  assignAgentListComplete?: boolean;
  onClose: () => void;
  reassignSlot?: ReactNode;
  attachmentSlot?: ReactNode;
  commentSlot?: ReactNode;
  focusSubtasks?: boolean;
}

/** A row of the sheet: a narrow upper-case label, then the content. */
export function DetailField({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="flex items-start gap-2 py-1.5">
      <div className="w-[80px] shrink-0 pt-1 text-[11px] font-medium uppercase tracking-wide text-slate-500">
        {label}
      </div>
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

/** The detail sheet of one task. */
export function TaskDetailView({
  task,
  subtasks,
  subtasksLoading = false,
  subtasksNotLoadedOffline = false,
  subtasksLoadFailed = false,
  onRetrySubtasks,
  readOnly = false,
  error = null,
  onEdit,
  pendingDueDate,
  onToggleSubtask,
  onAddSubtask,
  onAssignSubtask,
  assignMembers = [],
  assignMembersLoading = false,
  assignMembersLoadFailed = false,
  onRetryAssignMembers,
  assignAgentListComplete = false,
  onClose,
  reassignSlot,
  attachmentSlot,
  commentSlot,
  focusSubtasks = false,
}: TaskDetailViewProps) {
  const host = useCompanionHost();
  const [copied, setCopied] = useState<CopiedState>(null);
  const schedule = useTimeouts();
  const title = useSyncedField(task.title);
  const description = useSyncedField(task.description ?? '');

  const link = artifactUrl(
    { kind: 'task', projectId: task.project.id, taskId: task.id },
    { absolute: true, origin: host.appBaseUrl },
  );

  const commitTitle = () => {
    const startedFrom = title.end();
    const text = title.value.trim();
    if (text === '') {
      title.reset();
      return;
    }
    if (text !== startedFrom.trim()) onEdit({ title: text });
    else title.reset();
  };

  const commitDescription = () => {
    const startedFrom = description.end();
    const text = description.value;
    if (text !== startedFrom) onEdit({ description: text === '' ? null : text });
    else description.reset();
  };

  const priority = priorityStyle(task.priority);
  const sourceHost = hostOf(task.sourceUrl);

  const canAdd = !!onAddSubtask && !readOnly;
  const canAssign = !!onAssignSubtask && !readOnly;
  const showSubtasks =
    subtasksLoading ||
    subtasks.length > 0 ||
    canAdd ||
    subtasksNotLoadedOffline ||
    subtasksLoadFailed;

  return (
    <div className="flex min-h-full flex-col" data-view="task-detail">
      <SheetHeader
        title="Task"
        onBack={onClose}
        testId="task-detail-back"
        actions={
          <>
            <CopyLinkButton
              copied={copied}
              failTone={false}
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
        {error ? (
          <p
            role="alert"
            className="mb-2 rounded-md bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-500/10 dark:text-red-300"
          >
            {error}
          </p>
        ) : null}
        <AutoGrowTitle
          value={title.value}
          onChange={title.setValue}
          onFocus={title.begin}
          onCommit={commitTitle}
          disabled={readOnly}
          ariaLabel="Title"
          testId="task-detail-title"
          className="text-lg font-semibold text-slate-900 dark:text-slate-100"
        />
        <div className="mt-2 flex flex-wrap items-center gap-2 text-xs">
          <span className="flex min-w-0 items-center gap-1 text-slate-600 dark:text-slate-300">
            <span
              className="inline-block h-2 w-2 shrink-0 rounded-full"
              style={{ backgroundColor: task.project.color || '#94a3b8' }}
              aria-hidden="true"
            />
            <span className="truncate" style={{ maxWidth: 280 }} title={task.project.name}>
              {task.project.name}
            </span>
          </span>
          <span className={`rounded px-1.5 py-0.5 ${priority.className}`}>{priority.label}</span>
          <span className="rounded-full bg-slate-100 px-2 py-0.5 text-slate-600 dark:bg-slate-800 dark:text-slate-300">
            {statusWords(task.status)}
          </span>
        </div>

        <div className="mt-3">
          <DetailField label="Due date">
            <DueDateField
              key={task.id}
              dueDate={fieldDate(pendingDueDate !== undefined ? pendingDueDate : task.dueDate)}
              done={task.status === 'DONE'}
              disabled={readOnly}
              nativePicker={host.nativeDatePicker}
              onChange={(dueDate) => onEdit({ dueDate })}
            />
          </DetailField>
          <DetailField label="Assignee">
            {reassignSlot ?? <span className="text-sm">{task.assignee?.name || 'You'}</span>}
          </DetailField>
          <DetailField label="Description">
            <textarea
              rows={4}
              aria-label="Description"
              placeholder="Add a description…"
              value={description.value}
              disabled={readOnly}
              onFocus={description.begin}
              onChange={(e) => description.setValue(e.target.value)}
              onBlur={commitDescription}
              className="block w-full resize-y rounded-md border border-slate-200 bg-transparent px-2 py-1 text-sm dark:border-slate-700"
            />
          </DetailField>
          {task.sourceUrl ? (
            <DetailField label="Source">
              {sourceHost ? (
                <a
                  href={task.sourceUrl}
                  target="_blank"
                  rel="noreferrer noopener"
                  title={task.sourceUrl}
                  className="text-sm text-primary underline-offset-2 hover:underline"
                >
                  {sourceHost}
                </a>
              ) : (
                <div className="text-sm">
                  <span
                    className="block truncate text-slate-700 dark:text-slate-200"
                    title={task.sourceUrl}
                  >
                    {task.sourceUrl}
                  </span>
                  <span className="text-xs text-slate-500">{restrictedSourceText}</span>
                </div>
              )}
            </DetailField>
          ) : null}
        </div>

        {showSubtasks ? (
          <SubtasksSection
            key={task.id}
            taskId={task.id}
            subtasks={subtasks}
            loading={subtasksLoading}
            notLoadedOffline={subtasksNotLoadedOffline}
            loadFailed={subtasksLoadFailed}
            onRetry={onRetrySubtasks}
            readOnly={readOnly}
            onToggle={onToggleSubtask}
            onAdd={canAdd ? onAddSubtask : undefined}
            onAssign={canAssign ? onAssignSubtask : undefined}
            members={assignMembers}
            membersLoading={assignMembersLoading}
            membersLoadFailed={assignMembersLoadFailed}
            onRetryMembers={onRetryAssignMembers}
            agentListComplete={assignAgentListComplete}
            focus={focusSubtasks}
          />
        ) : null}

        {attachmentSlot ? <div className="mt-4">{attachmentSlot}</div> : null}

        <section className="mt-4">
          <h2 className="mb-2 text-sm font-semibold text-slate-800 dark:text-slate-100">
            Comments
          </h2>
          {commentSlot}
        </section>
      </div>
    </div>
  );
}

function SubtasksSection({
  taskId,
  subtasks,
  loading,
  notLoadedOffline,
  loadFailed,
  onRetry,
  readOnly,
  onToggle,
  onAdd,
  onAssign,
  members,
  membersLoading,
  membersLoadFailed,
  onRetryMembers,
  agentListComplete,
  focus,
}: {
  taskId: string;
  subtasks: readonly Task[];
  loading: boolean;
  notLoadedOffline: boolean;
  loadFailed: boolean;
  onRetry?: () => unknown;
  readOnly: boolean;
  onToggle: (subtask: Task, done: boolean) => void;
  onAdd?: (title: string) => Promise<unknown>;
  onAssign?: (subtask: Task, memberId: string) => Promise<unknown>;
  members: readonly Member[];
  membersLoading: boolean;
  membersLoadFailed: boolean;
  onRetryMembers?: () => unknown;
  agentListComplete: boolean;
  focus: boolean;
}) {
  const sectionRef = useRef<HTMLElement>(null);
  // The section is keyed by task id: it scrolls itself into view at most once per task.
  const scrolled = useRef(false);
  const [text, setText] = useState('');
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState<string | null>(null);
  const mounted = useMountedRef();

  useEffect(() => {
    if (!focus || scrolled.current) return;
    const section = sectionRef.current;
    if (!section) return;
    scrolled.current = true;
    const box = findScrollParent(section);
    if (!box) return;
    const header = box.querySelector('.sticky');
    const stickyHeight = header && box.contains(header) ? header.getBoundingClientRect().height : 0;
    box.scrollTop = subtaskScrollTop({
      scrollTop: box.scrollTop,
      sectionTop: section.getBoundingClientRect().top,
      boxTop: box.getBoundingClientRect().top,
      stickyHeight,
    });
  }, [focus, taskId]);

  const add = async () => {
    const title = text.trim();
    if (!onAdd || title === '' || adding) return;
    setAdding(true);
    setAddError(null);
    try {
      await onAdd(title);
      if (!mounted.current) return;
      setText('');
    } catch (err) {
      if (!mounted.current) return;
      setAddError(errorMessageOf(err, addSubtaskFailedText));
    } finally {
      if (mounted.current) setAdding(false);
    }
  };

  return (
    <section ref={sectionRef} className="mt-4" data-testid="subtasks">
      <h2 className="mb-1 text-sm font-semibold text-slate-800 dark:text-slate-100">
        Subtasks{subtaskProgressLabel(subtasks)}
      </h2>
      {loading ? (
        <p className="flex items-center gap-2 text-sm text-slate-500">
          <Spinner size={12} />
          Loading…
        </p>
      ) : notLoadedOffline && subtasks.length === 0 ? (
        <p className="text-sm text-slate-500">{subtasksOfflineText}</p>
      ) : loadFailed ? (
        <FailedLine
          className="text-sm text-red-600 dark:text-red-400"
          text={subtasksFailedText}
          onRetry={onRetry}
        />
      ) : null}
      <ul>
        {subtasks.map((s) => {
          const done = s.status === 'DONE';
          return (
            <li key={s.id} className="flex items-center gap-2 py-1">
              <button
                type="button"
                aria-label={done ? 'Reopen subtask' : 'Complete subtask'}
                disabled={readOnly}
                onClick={() => onToggle(s, !done)}
                className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-full border ${
                  done ? 'border-emerald-600 bg-emerald-600 text-white' : 'border-slate-400'
                } disabled:opacity-60`}
              >
                {done ? (
                  <svg
                    viewBox="0 0 24 24"
                    className="h-3 w-3"
                    fill="none"
                    stroke="currentColor"
                    strokeWidth={3}
                    aria-hidden="true"
                  >
                    <path d="M20 6 9 17l-5-5" />
                  </svg>
                ) : null}
              </button>
              <span
                className={`min-w-0 flex-1 truncate text-sm ${
                  done ? 'text-slate-400 line-through' : 'text-slate-800 dark:text-slate-100'
                }`}
              >
                {s.title}
              </span>
              {onAssign ? (
                <ReassignMenu
                  compact
                  currentName={s.assignee?.name || 'Unassigned'}
                  members={members}
                  loading={membersLoading}
                  loadFailed={membersLoadFailed}
                  onRetry={onRetryMembers}
                  agentListComplete={agentListComplete}
                  onReassign={(memberId) => onAssign(s, memberId)}
                />
              ) : null}
            </li>
          );
        })}
      </ul>
      {onAdd ? (
        <div className="mt-1">
          <div className="flex items-center gap-2">
            <span className="text-slate-400" aria-hidden="true">
              +
            </span>
            <input
              type="text"
              placeholder="Add a subtask…"
              aria-label="Add a subtask"
              value={text}
              disabled={adding}
              onChange={(e) => {
                setText(e.target.value);
                setAddError(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void add();
                } else if (e.key === 'Escape') {
                  setText('');
                  setAddError(null);
                }
              }}
              className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
            />
            {text !== '' ? (
              <button
                type="button"
                onClick={() => void add()}
                disabled={adding}
                className="flex items-center gap-1 rounded-md px-2 py-0.5 text-sm text-primary disabled:opacity-60"
              >
                {adding ? (
                  <>
                    <Spinner size={12} />
                    Adding…
                  </>
                ) : (
                  'Add'
                )}
              </button>
            ) : null}
          </div>
          {addError ? (
            <p role="alert" className="text-xs text-red-600 dark:text-red-400">
              {addError}
            </p>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
