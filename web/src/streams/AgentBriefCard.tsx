// "While you were away": what the agents finished since the user last looked, and what runs on.

import type { KeyboardEvent } from 'react';
import type { Task } from '../data/taskModel';
import { runningLine, type AgentBrief } from './agents';
import { CloseIcon } from '../ui/CloseIcon';

export interface AgentBriefCardProps {
  brief: AgentBrief;
  onDismiss: () => void;
  onOpenTask: (task: Task) => void;
}

export function AgentBriefCard({ brief, onDismiss, onOpenTask }: AgentBriefCardProps) {
  const onKeyDown = (task: Task) => (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpenTask(task);
    }
  };
  return (
    <section
      aria-label="Agent brief"
      data-testid="agent-brief"
      className="mx-4 mb-2 mt-1 rounded-xl border border-violet-200 bg-violet-50/60 p-3 dark:border-violet-900 dark:bg-violet-950/30"
    >
      <div className="flex items-start gap-2">
        <span aria-hidden="true">✨</span>
        <p className="min-w-0 flex-1 text-sm font-semibold">{brief.headline}</p>
        <button
          type="button"
          aria-label="Dismiss"
          title="Dismiss"
          onClick={onDismiss}
          className="shrink-0 rounded p-0.5 text-slate-400 hover:bg-slate-200/60 hover:text-slate-600 dark:hover:bg-slate-700/60 dark:hover:text-slate-200"
        >
          <CloseIcon />
        </button>
      </div>
      {brief.finished.length > 0 ? (
        <div className="mt-2">
          <p className="flex items-center gap-1.5 text-xs text-slate-500 dark:text-slate-400">
            <span className="h-1.5 w-1.5 rounded-full bg-emerald-500" aria-hidden="true" />
            Finished
          </p>
          <ul className="mt-1 space-y-0.5">
            {brief.finished.map((task) => (
              <li key={task.id}>
                <div
                  role="button"
                  tabIndex={0}
                  onClick={() => onOpenTask(task)}
                  onKeyDown={onKeyDown(task)}
                  className="flex cursor-pointer items-center gap-2 rounded px-1 py-0.5 text-sm hover:bg-white/70 focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60 dark:hover:bg-slate-900/60"
                >
                  <span className="text-emerald-600" aria-hidden="true">
                    ✓
                  </span>
                  <span className="min-w-0 truncate text-slate-500 line-through dark:text-slate-400">
                    {task.title}
                  </span>
                  {task.assignee?.name ? (
                    <span className="shrink-0 rounded bg-violet-100 px-1.5 text-xs text-violet-700 dark:bg-violet-500/15 dark:text-violet-300">
                      {task.assignee.name}
                    </span>
                  ) : null}
                </div>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {brief.running.length > 0 ? (
        <p className="mt-2 truncate text-xs text-slate-500 dark:text-slate-400">
          {runningLine(brief.running)}
        </p>
      ) : null}
    </section>
  );
}
