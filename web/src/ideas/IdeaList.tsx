import { useRef, useState, type KeyboardEvent } from 'react';
import { defaultIdeaStatusFilter } from '../data/filters';
import { ideaStatusLabels, ideaStatuses, type Idea } from '../data/ideaModel';
import { errorMessageOf } from '../taskDetail/errors';
import { Spinner } from '../ui/Spinner';
import { StatusFilterMenu } from '../ui/StatusFilterMenu';
import { IdeaStatusChip } from './IdeaStatusChip';
import {
  ideaProjectLabel,
  ideaRouteLabel,
  ideaScopeLabels,
  ideaScopes,
  ideaVisibilityLabels,
  type IdeaScope,
} from './ideaRules';
import { useMountedRef } from '../lib/useMountedRef';

export const capturePlaceholder = 'Capture an idea, then press Enter';
export const captureFailedText = 'Could not save that idea.';
export const defaultIdeasEmptyLabel =
  'No ideas yet. Capture one above, it costs nothing, and only you can see it.';
export const privacyLine = '🔒 Ideas you capture are private to you until you share them.';

export interface IdeaListProps {
  ideas: readonly Idea[];
  loading: boolean;
  error: string | null;
  onOpen: (idea: Idea) => void;
  scope: IdeaScope;
  onScopeChange: (scope: IdeaScope) => void;
  onAdd: (text: string) => Promise<unknown>;
  statusFilter: readonly string[];
  onStatusFilterChange: (next: string[]) => void;
  statusTally: Partial<Record<string, number>>;
  /** All loaded ideas; absent before the first answer. */
  total?: number;
  emptyLabel?: string;
}

/** "Ideas" with the total, or "<shown> of <total>" while the status filter hides some. */
export function ideaCountText(shown: number, total: number | undefined): string | null {
  if (total === undefined) return null;
  return shown === total ? String(total) : `${shown} of ${total}`;
}

function CaptureBox({ onAdd }: { onAdd: (text: string) => Promise<unknown> }) {
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savingRef = useRef(false);
  const mounted = useMountedRef();

  const blank = text.trim() === '';

  const save = async () => {
    const trimmed = text.trim();
    // The ref closes the gap between two quick presses before the busy state renders.
    if (trimmed === '' || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await onAdd(trimmed);
      if (mounted.current) setText('');
    } catch (e) {
      if (mounted.current) setError(errorMessageOf(e, captureFailedText));
    } finally {
      savingRef.current = false;
      if (mounted.current) setSaving(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void save();
    } else if (e.key === 'Escape') {
      setText('');
      setError(null);
    }
  };

  return (
    <div>
      <div className="flex items-center gap-2">
        <input
          type="text"
          value={text}
          placeholder={capturePlaceholder}
          aria-label="Capture an idea"
          disabled={saving}
          onChange={(e) => {
            setText(e.target.value);
            if (error) setError(null);
          }}
          onKeyDown={onKeyDown}
          className="min-w-0 flex-1 rounded-md border border-slate-200 bg-transparent px-2.5 py-1.5 text-sm dark:border-slate-700"
        />
        <button
          type="button"
          title="Save as an idea. Private to you, no project needed"
          aria-label={saving ? 'Saving idea' : 'Save as an idea'}
          disabled={blank || saving}
          onClick={() => void save()}
          className="flex h-8 w-8 items-center justify-center rounded-md border border-slate-200 hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800"
        >
          {saving ? <Spinner size={14} /> : <span aria-hidden="true">💡</span>}
        </button>
      </div>
      {error ? (
        <p role="alert" className="mt-1 text-xs text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : null}
    </div>
  );
}

function IdeaRow({ idea, onOpen }: { idea: Idea; onOpen: (idea: Idea) => void }) {
  return (
    <li>
      <button
        type="button"
        onClick={() => onOpen(idea)}
        className="flex w-full items-start gap-2 rounded-md px-2 py-2 text-left hover:bg-slate-50 dark:hover:bg-slate-900"
      >
        <span aria-hidden="true">💡</span>
        <span className="min-w-0 flex-1">
          <span className="block break-words text-sm text-slate-900 dark:text-slate-100">
            {idea.title}
          </span>
          <span className="mt-1 flex flex-wrap items-center gap-1.5 text-xs text-slate-500 dark:text-slate-400">
            <IdeaStatusChip status={idea.status} />
            <span className="rounded-full border border-slate-200 px-2 py-0.5 dark:border-slate-700">
              {ideaVisibilityLabels[idea.visibility]}
            </span>
            <span>{ideaProjectLabel(idea)}</span>
            {idea.recommendedRoute ? (
              <span>{`✨ ${ideaRouteLabel(idea.recommendedRoute)}`}</span>
            ) : null}
          </span>
        </span>
      </button>
    </li>
  );
}

/** The Ideas tab's list: capture box, scope and status controls, the rows. */
export function IdeaList({
  ideas,
  loading,
  error,
  onOpen,
  scope,
  onScopeChange,
  onAdd,
  statusFilter,
  onStatusFilterChange,
  statusTally,
  total,
  emptyLabel = defaultIdeasEmptyLabel,
}: IdeaListProps) {
  const count = ideaCountText(ideas.length, total);
  return (
    <div className="px-4 py-3" data-view="ideas">
      <CaptureBox onAdd={onAdd} />
      <p className="mt-2 text-xs text-slate-500 dark:text-slate-400">{privacyLine}</p>

      <div className="mt-3 flex flex-wrap items-center gap-2">
        <div role="group" aria-label="Idea scope" className="flex gap-1">
          {ideaScopes.map((s) => (
            <button
              key={s}
              type="button"
              aria-pressed={s === scope}
              onClick={() => onScopeChange(s)}
              className={`rounded-md px-2 py-0.5 text-xs ${
                s === scope
                  ? 'bg-primary/10 text-primary'
                  : 'text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800'
              }`}
            >
              {ideaScopeLabels[s]}
            </button>
          ))}
        </div>
        <div className="ml-auto">
          <StatusFilterMenu
            statuses={ideaStatuses}
            labels={ideaStatusLabels}
            selected={statusFilter.filter((s): s is (typeof ideaStatuses)[number] =>
              (ideaStatuses as readonly string[]).includes(s),
            )}
            onChange={onStatusFilterChange}
            counts={statusTally}
            compact
            ariaLabel="Filter ideas by status"
            onReset={() => onStatusFilterChange([...defaultIdeaStatusFilter])}
            resetLabel="Reset to ideas in play"
          />
        </div>
      </div>

      <p className="mt-3 text-xs text-slate-500 dark:text-slate-400" data-testid="idea-count">
        Ideas{count !== null ? <span className="ml-1.5">{count}</span> : null}
      </p>

      <div className="mt-1">
        {loading ? (
          <p className="flex items-center gap-2 py-4 text-sm text-slate-500">
            <Spinner size={14} label="Loading" />
            Loading…
          </p>
        ) : error ? (
          <p role="alert" className="py-4 text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : ideas.length === 0 ? (
          <p className="py-4 text-sm text-slate-500 dark:text-slate-400">{emptyLabel}</p>
        ) : (
          <ul>
            {ideas.map((idea) => (
              <IdeaRow key={idea.id} idea={idea} onOpen={onOpen} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
