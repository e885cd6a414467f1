import { useEffect } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { formatShortDate } from '../data/dates';
import { artifactUrl } from '../data/ranking';
import type { Project } from '../data/taskModel';
import { titleBarHeight } from '../ui/TitleBar';
import { noColorDot, statusWords } from './projectPicker';

const statusColors: Record<string, string> = {
  ACTIVE: 'bg-green-100 text-green-800 dark:bg-green-900/40 dark:text-green-300',
  PLANNING: 'bg-sky-100 text-sky-800 dark:bg-sky-900/40 dark:text-sky-300',
  ON_HOLD: 'bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-300',
  COMPLETED: 'bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200',
  CANCELLED: 'bg-slate-100 text-slate-500 dark:bg-slate-800 dark:text-slate-400',
};

export function ProjectStatusBadge({
  status,
  className = '',
}: {
  status: string | null | undefined;
  className?: string;
}) {
  if (!status) return null;
  const colors = statusColors[status] ?? statusColors.COMPLETED;
  return (
    <span
      data-testid="project-status"
      className={`inline-flex items-center whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-medium ${colors} ${className}`}
    >
      {statusWords(status)}
    </span>
  );
}

/** The small summary of a project, opened from a project name in a task row. */
export function ProjectDialog({
  project,
  onClose,
  onShowOnly,
}: {
  project: Project;
  onClose: () => void;
  onShowOnly?: () => void;
}) {
  const host = useCompanionHost();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const progress =
    typeof project.progress === 'number' && Number.isFinite(project.progress)
      ? Math.min(100, Math.max(0, project.progress))
      : null;
  const day = (value: string | null) => (value ? formatShortDate(value, false) || '…' : '…');
  const hasTimeline = !!project.startDate || !!project.endDate;

  return (
    <div
      // Starts below the window's own title bar, so the window can still be moved, minimized and
      // closed while the dialog is open.
      className="fixed inset-x-0 bottom-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      style={{ top: titleBarHeight }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`Project ${project.name}`}
        className="w-full max-w-sm rounded-xl bg-white p-4 text-sm shadow-xl dark:bg-slate-900"
      >
        <div className="flex items-center gap-2">
          <span
            aria-hidden="true"
            className="h-3 w-3 shrink-0 rounded-full"
            style={{ backgroundColor: project.color || noColorDot }}
          />
          <h2 className="min-w-0 flex-1 select-text truncate font-semibold">{project.name}</h2>
          <ProjectStatusBadge status={project.status} />
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded p-1 text-slate-400 hover:text-slate-700"
          >
            ×
          </button>
        </div>
        {progress !== null ? (
          <div className="mt-3">
            <div className="flex justify-between text-xs text-slate-500">
              <span>Progress</span>
              <span>{`${progress}%`}</span>
            </div>
            <div className="mt-1 h-1.5 rounded-full bg-slate-100 dark:bg-slate-800">
              <div
                data-testid="project-progress-bar"
                className="h-1.5 rounded-full bg-green-500"
                style={{ width: `${progress}%` }}
              />
            </div>
          </div>
        ) : null}
        <dl className="mt-3 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
          {hasTimeline ? (
            <>
              <dt className="text-slate-500">Timeline</dt>
              <dd>{`${day(project.startDate)} – ${day(project.endDate)}`}</dd>
            </>
          ) : null}
          {typeof project.taskCount === 'number' ? (
            <>
              <dt className="text-slate-500">Tasks</dt>
              <dd>{project.taskCount}</dd>
            </>
          ) : null}
          {project.ownerName ? (
            <>
              <dt className="text-slate-500">Owner</dt>
              <dd className="truncate" title={project.ownerName}>
                {project.ownerName}
              </dd>
            </>
          ) : null}
        </dl>
        {project.description ? (
          <p className="mt-3 select-text whitespace-pre-wrap text-slate-600 dark:text-slate-300">
            {project.description}
          </p>
        ) : null}
        <div className="mt-4 flex justify-end gap-2">
          {onShowOnly ? (
            <button
              type="button"
              onClick={() => {
                onShowOnly();
                onClose();
              }}
              className="rounded-md border border-slate-200 px-3 py-1.5 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
            >
              Show only this project
            </button>
          ) : null}
          <button
            type="button"
            onClick={() => {
              host.openExternal(
                artifactUrl(
                  { kind: 'project', projectId: project.id },
                  { absolute: true, origin: host.appBaseUrl },
                ),
              );
              onClose();
            }}
            className="rounded-md bg-indigo-600 px-3 py-1.5 text-white hover:bg-indigo-700"
          >
            Open in Veltora
          </button>
        </div>
      </div>
    </div>
  );
}
