import { useCallback, useEffect, useRef, useState } from 'react';
import type {
  ClipboardEvent as ReactClipboardEvent,
  KeyboardEvent as ReactKeyboardEvent,
  Ref,
} from 'react';
import { formatShortDate, localYmd } from '../data/dates';
import {
  aiUnavailableText,
  parseTaskLocally,
  splitPastedLines,
  type AiParseResult,
  type ParsedTask,
} from '../data/parsing';
import { pickableProjects, priorityStyle, type Project } from '../data/taskModel';
import { platformTexts, type PlatformTexts } from '../bridge/platformTexts';
import { ProjectPicker } from './ProjectPicker';

/** What the box hands its owner: the parsed fields (or the title alone) and the project. */
export interface NewTask extends ParsedTask {
  projectId: string;
}

export interface AddTaskBoxProps {
  projects: readonly Project[];
  defaultProjectId: string | null;
  contextProjectId?: string | null;
  onCreate: (task: NewTask) => Promise<unknown>;
  onDefaultProjectChange?: (projectId: string) => void;
  onCaptureIdea?: (text: string) => Promise<unknown>;
  recentProjectIds?: readonly string[];
  onProjectUsed?: (projectId: string) => void;
  disabled?: boolean;
  autoFocus?: boolean;
  compact?: boolean;
  inputRef?: Ref<HTMLInputElement> | { current: HTMLInputElement | null };
  onSmartParse?: (text: string) => Promise<AiParseResult>;
  onProjectMenuOpenChange?: (open: boolean, menuHeight?: number) => void;
  /**
   * Out of sight for now (the list is offline): the box keeps what was typed and chosen for when
   * it shows again, and hands its field to no one meanwhile.
   */
  hidden?: boolean;
}

/** How long the "Added" and "Idea saved" lines stay. */
export const addedLabelMs = 2500;

/** The hint at the end of the add box's row; dictation is mentioned where the desktop has it. */
export function addBoxHint(smartParse: boolean, texts: PlatformTexts = platformTexts): string {
  const parts = smartParse ? ['Tab: quick', '✨: AI'] : ['Tab to parse'];
  if (texts.dictation) parts.push(texts.dictation.hint);
  return parts.join(' · ');
}

const emptyIds: readonly string[] = [];

function messageOf(error: unknown): string | null {
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return null;
}

function assignRef<T>(ref: Ref<T> | { current: T | null } | undefined, value: T | null): void {
  if (!ref) return;
  if (typeof ref === 'function') ref(value);
  else (ref as { current: T | null }).current = value;
}

/** The one-line capture field for new tasks; it only calls the actions its owner gives it. */
export function AddTaskBox({
  projects,
  defaultProjectId,
  contextProjectId = null,
  onCreate,
  onDefaultProjectChange,
  onCaptureIdea,
  recentProjectIds = emptyIds,
  onProjectUsed,
  disabled = false,
  autoFocus = false,
  compact = false,
  inputRef,
  onSmartParse,
  onProjectMenuOpenChange,
  hidden = false,
}: AddTaskBoxProps) {
  const [text, setText] = useState('');
  const [preview, setPreview] = useState<ParsedTask | null>(null);
  const [previewAi, setPreviewAi] = useState(false);
  const [parsing, setParsing] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [chosenId, setChosenId] = useState<string | null>(contextProjectId ?? defaultProjectId);
  const [adding, setAdding] = useState(false);
  const [savingIdea, setSavingIdea] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [added, setAdded] = useState<string | null>(null);
  const [ideaNote, setIdeaNote] = useState(false);
  const [pasteLines, setPasteLines] = useState<string[] | null>(null);

  const fieldRef = useRef<HTMLInputElement | null>(null);
  const parseButtonRef = useRef<HTMLButtonElement>(null);
  const mounted = useRef(true);
  const addedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ideaTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (addedTimer.current) clearTimeout(addedTimer.current);
      if (ideaTimer.current) clearTimeout(ideaTimer.current);
    };
  }, []);

  const setField = useCallback(
    (el: HTMLInputElement | null) => {
      fieldRef.current = el;
      assignRef(inputRef, hidden ? null : el);
    },
    [inputRef, hidden],
  );

  // A new context becomes the chosen project; a cleared one falls back to the default.
  const seenContext = useRef(contextProjectId);
  const defaultRef = useRef(defaultProjectId);
  useEffect(() => {
    defaultRef.current = defaultProjectId;
  });
  useEffect(() => {
    if (seenContext.current === contextProjectId) return;
    seenContext.current = contextProjectId;
    setChosenId(contextProjectId ?? defaultRef.current);
  }, [contextProjectId]);

  const offered = pickableProjects(projects, chosenId ?? defaultProjectId);
  const projectId =
    chosenId ?? preview?.suggestedProjectId ?? defaultProjectId ?? offered[0]?.id ?? null;
  const fromSuggestion = !!preview?.suggestedProjectId && projectId === preview.suggestedProjectId;

  const focusField = () => fieldRef.current?.focus();

  const showAdded = (label: string) => {
    setAdded(label);
    if (addedTimer.current) clearTimeout(addedTimer.current);
    addedTimer.current = setTimeout(() => {
      addedTimer.current = null;
      if (mounted.current) setAdded(null);
    }, addedLabelMs);
  };

  const reset = () => {
    setText('');
    setPreview(null);
    setPreviewAi(false);
    setNotice(null);
    setError(null);
    setChosenId(contextProjectId ?? defaultProjectId ?? null);
  };

  const refocusAfterParse = () => {
    const active = document.activeElement;
    if (!active || active === document.body || active === parseButtonRef.current) focusField();
  };

  const quickParse = () => {
    setPreview(parseTaskLocally(text, projects));
    setPreviewAi(false);
    setNotice(null);
    refocusAfterParse();
  };

  const aiParse = async () => {
    if (!onSmartParse || !text.trim() || parsing) return;
    setNotice(null);
    setParsing(true);
    try {
      const outcome = await onSmartParse(text);
      if (!mounted.current) return;
      setPreview(outcome.result);
      setPreviewAi(outcome.usedAi);
      if (outcome.aiUnavailable) {
        setNotice(
          `${aiUnavailableText(outcome.aiUnavailable, outcome.aiErrorDetail)}. Showing basic parse.`,
        );
      }
    } catch {
      if (!mounted.current) return;
      setPreview(parseTaskLocally(text, projects));
      setPreviewAi(false);
    } finally {
      if (mounted.current) {
        setParsing(false);
        refocusAfterParse();
      }
    }
  };

  const addOne = async () => {
    if (!text.trim() || adding) return;
    if (!projectId) {
      setError('Pick a project first.');
      return;
    }
    const task: ParsedTask = preview ?? { title: text.trim() };
    setError(null);
    setAdding(true);
    try {
      await onCreate({ ...task, projectId });
      if (!mounted.current) return;
      onProjectUsed?.(projectId);
      reset();
      showAdded(task.title);
      setTimeout(focusField, 0);
    } catch (e) {
      if (mounted.current) setError(messageOf(e) ?? 'Could not add that task.');
    } finally {
      if (mounted.current) setAdding(false);
    }
  };

  const addPasted = async () => {
    if (!pasteLines || adding) return;
    if (!projectId) {
      setError('Pick a project first.');
      return;
    }
    setError(null);
    setAdding(true);
    const lines = pasteLines;
    try {
      for (let i = 0; i < lines.length; i += 1) {
        const parsed = parseTaskLocally(lines[i] ?? '', projects);
        try {
          await onCreate({ ...parsed, projectId: parsed.suggestedProjectId ?? projectId });
        } catch (e) {
          if (!mounted.current) return;
          // The failed line and those after it stay on offer, so nothing typed is lost.
          setPasteLines(lines.slice(i));
          setError(messageOf(e) ?? 'Could not add all tasks.');
          return;
        }
        if (!mounted.current) return;
      }
      onProjectUsed?.(projectId);
      setPasteLines(null);
      reset();
      showAdded(`${lines.length} ${lines.length === 1 ? 'task' : 'tasks'}`);
    } finally {
      if (mounted.current) setAdding(false);
    }
  };

  const saveIdea = async () => {
    if (!text.trim() || !onCaptureIdea || savingIdea) return;
    setError(null);
    setSavingIdea(true);
    try {
      await onCaptureIdea(text.trim());
      if (!mounted.current) return;
      setText('');
      setPreview(null);
      setPreviewAi(false);
      setPasteLines(null);
      setIdeaNote(true);
      if (ideaTimer.current) clearTimeout(ideaTimer.current);
      ideaTimer.current = setTimeout(() => {
        ideaTimer.current = null;
        if (mounted.current) setIdeaNote(false);
      }, addedLabelMs);
    } catch (e) {
      if (mounted.current) {
        setError(e instanceof Error && e.message ? e.message : 'Could not save that idea.');
      }
    } finally {
      if (mounted.current) setSavingIdea(false);
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      void addOne();
    } else if (event.key === 'Tab' && !event.shiftKey && text.trim() && !preview) {
      event.preventDefault();
      quickParse();
    } else if (event.key === 'Escape') {
      reset();
      setPasteLines(null);
    }
  };

  const onPaste = (event: ReactClipboardEvent<HTMLInputElement>) => {
    const lines = splitPastedLines(event.clipboardData.getData('text'));
    if (lines.length < 2) return;
    event.preventDefault();
    setPasteLines(lines);
  };

  const blank = !text.trim();
  const today = localYmd();
  const projectMissing =
    projects.length > 0 && !!projectId && !projects.some((p) => p.id === projectId);
  const missingAltogether = projects.length > 0 && !projectId;
  const iconButton =
    'shrink-0 rounded-md px-2 py-1 text-base hover:bg-slate-100 disabled:opacity-40 dark:hover:bg-slate-800';

  return (
    <div
      // The class too: a display class would otherwise win over the attribute.
      className={`${hidden ? 'hidden' : 'flex'} flex-col gap-1.5 ${compact ? 'p-2' : 'px-4 py-2'}`}
      data-testid="add-task-box"
      hidden={hidden}
    >
      <div className="flex items-center gap-1">
        <input
          ref={setField}
          type="text"
          value={text}
          autoFocus={autoFocus}
          placeholder="Add a task, then press Enter"
          disabled={disabled || adding || savingIdea}
          onChange={(e) => {
            setText(e.target.value);
            setPreview(null);
            setPreviewAi(false);
            setNotice(null);
            setAdded(null);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          className="min-w-0 flex-1 rounded-md border border-slate-200 bg-white px-3 py-2 text-sm outline-none focus:border-indigo-400 dark:border-slate-700 dark:bg-slate-900"
        />
        <button
          ref={parseButtonRef}
          type="button"
          aria-label={onSmartParse ? 'Parse with AI' : 'Parse this text'}
          title={
            onSmartParse
              ? 'Parse with AI: date, priority and project'
              : 'Pull out the date and priority (Tab)'
          }
          disabled={blank || disabled || adding || parsing}
          onClick={() => (onSmartParse ? void aiParse() : quickParse())}
          className={iconButton}
        >
          {parsing ? '…' : '✨'}
        </button>
        {onCaptureIdea ? (
          <button
            type="button"
            aria-label="Save as idea"
            title="Save as an idea. Private to you until you share it. No project needed, and it never lands in your task list."
            disabled={blank || disabled || adding || savingIdea}
            onClick={() => void saveIdea()}
            className={iconButton}
          >
            {savingIdea ? '…' : '💡'}
          </button>
        ) : null}
      </div>

      {pasteLines ? (
        <div className="flex items-center gap-2 rounded-md bg-indigo-50 px-3 py-2 text-sm dark:bg-indigo-500/10">
          <span className="flex-1">{`Add ${pasteLines.length} tasks from your paste?`}</span>
          <button
            type="button"
            disabled={adding}
            onClick={() => void addPasted()}
            className="rounded-md bg-indigo-600 px-2 py-1 text-white disabled:opacity-50"
          >
            {adding ? 'Adding…' : `Add ${pasteLines.length}`}
          </button>
          <button
            type="button"
            disabled={adding}
            onClick={() => setPasteLines(null)}
            className="rounded-md px-2 py-1 hover:bg-white/60 disabled:opacity-50"
          >
            Cancel
          </button>
        </div>
      ) : null}

      {preview ? (
        <div
          data-testid="add-preview"
          className="flex flex-wrap items-center gap-2 rounded-md bg-slate-50 px-3 py-2 text-sm dark:bg-slate-800/60"
        >
          <span className="text-slate-500">Will add:</span>
          {previewAi ? (
            <span
              title="Parsed with AI"
              className="rounded bg-violet-100 px-1.5 text-xs text-violet-700 dark:bg-violet-500/15 dark:text-violet-300"
            >
              ✨ AI
            </span>
          ) : null}
          <span className="font-medium">{preview.title}</span>
          {preview.dueDate ? (
            <span className="text-slate-600 dark:text-slate-300">
              {preview.dueDate === today ? 'Today' : formatShortDate(preview.dueDate, false)}
            </span>
          ) : null}
          {preview.priority ? (
            <span
              className={`rounded-full px-2 py-0.5 text-xs ${priorityStyle(preview.priority).className}`}
            >
              {priorityStyle(preview.priority).label}
            </span>
          ) : null}
          {compact ? null : <span className="text-xs text-slate-400">Press Enter to add</span>}
          <button
            type="button"
            disabled={adding || parsing}
            onClick={() => void addOne()}
            className="ml-auto rounded-md bg-indigo-600 px-2 py-1 text-xs text-white disabled:opacity-50"
          >
            {adding ? 'Adding…' : 'Add task'}
          </button>
        </div>
      ) : null}

      <div className="flex flex-wrap items-center gap-1.5 text-xs text-slate-500">
        <span>in</span>
        <ProjectPicker
          compact
          projects={offered}
          value={projectId}
          onChange={(id) => {
            if (id === null) return;
            setChosenId(id);
            onDefaultProjectChange?.(id);
          }}
          recentIds={recentProjectIds}
          ariaLabel="Project"
          disabled={disabled || adding}
          triggerClassName="sm:min-w-[260px]"
          onOpenChange={onProjectMenuOpenChange}
        />
        {fromSuggestion ? <span title="Picked from your text">auto</span> : null}
        {compact ? null : (
          <span className="ml-auto text-slate-400">{addBoxHint(Boolean(onSmartParse))}</span>
        )}
      </div>

      {notice ? (
        <p role="status" className="text-xs text-amber-700 dark:text-amber-300">
          <span aria-hidden="true">⚠</span> {notice}
        </p>
      ) : null}
      {error ? (
        <p role="alert" className="text-xs text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : null}
      {added && !error ? (
        <p role="status" className="text-xs text-green-700 dark:text-green-400">
          <span aria-hidden="true">✓</span> {`Added “${added}”`}
        </p>
      ) : null}
      {ideaNote && !error ? (
        <p role="status" className="text-xs text-slate-600 dark:text-slate-300">
          <span aria-hidden="true">💡</span> Idea saved. It will not appear in your task list.
        </p>
      ) : null}
      {projectMissing || missingAltogether ? (
        <p className="text-xs text-amber-700 dark:text-amber-300">Pick a project to add to.</p>
      ) : null}
    </div>
  );
}
