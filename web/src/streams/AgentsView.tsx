// The Agents tab: what the user's agents are working on, blocked work first, with a search box
// and the status filters.

import { useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import type { Task } from '../data/taskModel';
import { taskStatusStyle } from '../data/taskModel';
import { useLocalToday } from '../data/useLocalToday';
import { useTimeouts } from '../lib/useTimeouts';
import { copyLinkWithFeedback, type CopiedState } from '../taskDetail/detailLogic';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import { CopyLinkButton, OpenInWebButton } from '../ui/LinkActions';
import {
  agentDue,
  agentFilters,
  agentTaskUrl,
  countAgentFilters,
  filterAgentTasks,
  isBlocked,
  isDone,
  noProjectColor,
  validAgentFilter,
  type AgentFilter,
} from './agents';

export interface AgentsViewProps {
  tasks: readonly Task[];
  loading: boolean;
  failed: boolean;
  filter: AgentFilter;
  onFilterChange: (filter: AgentFilter) => void;
  onOpenDetail: (task: Task) => void;
}

export const agentsFailedText = 'Could not load what your agents are doing. It will retry.';

export function AgentsView({
  tasks,
  loading,
  failed,
  filter,
  onFilterChange,
  onOpenDetail,
}: AgentsViewProps) {
  const [query, setQuery] = useState('');
  const current = validAgentFilter(filter);
  const counts = useMemo(() => countAgentFilters(tasks, query), [tasks, query]);
  const visible = useMemo(
    () => filterAgentTasks(tasks, { query, filter: current }),
    [tasks, query, current],
  );

  if (loading) {
    return (
      <div className="space-y-2 px-4 py-3" aria-busy="true" data-testid="agents-loading">
        {[0, 1].map((i) => (
          <div key={i} className="h-14 animate-pulse rounded-lg bg-slate-100 dark:bg-slate-800" />
        ))}
      </div>
    );
  }
  // A failed refetch keeps the list it had; only a list that never loaded says so.
  if (failed && tasks.length === 0) {
    return (
      <p className="px-4 py-10 text-center text-xs text-slate-500 dark:text-slate-400">
        {agentsFailedText}
      </p>
    );
  }
  if (tasks.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 px-6 py-12 text-center">
        <span className="text-3xl" aria-hidden="true">
          🤖
        </span>
        <p className="text-sm text-slate-700 dark:text-slate-200">Nothing delegated yet</p>
        <p className="max-w-xs text-xs text-slate-500 dark:text-slate-400">
          Tasks you hand to an agent show up here, so you can see what they are doing.
        </p>
      </div>
    );
  }

  const blocked = visible.filter(isBlocked);
  const others = visible.filter((t) => !isBlocked(t));
  return (
    <div className="pb-4">
      <div className="flex flex-wrap items-center gap-2 px-4 py-2">
        <div className="relative min-w-[10rem] flex-1">
          <input
            type="search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                setQuery('');
              }
            }}
            placeholder="Search agent work…"
            aria-label="Search agent work"
            className="w-full rounded-md border border-slate-300 bg-white py-1 pl-2 pr-7 text-sm dark:border-slate-700 dark:bg-slate-900"
          />
          {query ? <ClearSearchButton onClear={() => setQuery('')} className="right-1" /> : null}
        </div>
        <div
          role="group"
          aria-label="Filter agent work"
          className="flex overflow-hidden rounded-md border border-slate-300 dark:border-slate-700"
        >
          {agentFilters.map(({ value, label }) => {
            const pressed = value === current;
            return (
              <button
                key={value}
                type="button"
                aria-pressed={pressed}
                onClick={() => onFilterChange(value)}
                className={`whitespace-nowrap px-2 py-1 text-xs ${
                  pressed
                    ? 'bg-slate-800 text-white dark:bg-slate-200 dark:text-slate-900'
                    : 'text-slate-600 hover:bg-slate-50 dark:text-slate-300 dark:hover:bg-slate-800'
                }`}
              >
                {label}
                {counts[value] > 0 ? (
                  <span className="ml-1 opacity-60">{counts[value]}</span>
                ) : null}
              </button>
            );
          })}
        </div>
      </div>
      {visible.length === 0 ? (
        <p className="px-4 py-8 text-center text-sm text-slate-500 dark:text-slate-400">
          Nothing matches that.
        </p>
      ) : (
        <>
          {blocked.length > 0 ? (
            <AgentSection
              heading={`Needs you · ${blocked.length}`}
              tone="text-amber-700 dark:text-amber-300"
              tasks={blocked}
              onOpen={onOpenDetail}
            />
          ) : null}
          {others.length > 0 ? (
            <AgentSection
              heading={`Delegated to agents · ${others.length}`}
              tone="text-slate-500 dark:text-slate-400"
              tasks={others}
              onOpen={onOpenDetail}
            />
          ) : null}
        </>
      )}
    </div>
  );
}

function AgentSection({
  heading,
  tone,
  tasks,
  onOpen,
}: {
  heading: string;
  tone: string;
  tasks: readonly Task[];
  onOpen: (task: Task) => void;
}) {
  return (
    <section className="mt-2">
      <h2 className={`px-4 py-1 text-xs uppercase tracking-wide ${tone}`}>{heading}</h2>
      <ul className="space-y-1 px-2">
        {tasks.map((task) => (
          <li key={task.id}>
            <AgentRow task={task} onOpen={onOpen} />
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A failed copy says so in the agent row. */
const copyFailedTexts = { title: 'Could not copy', label: 'Could not copy link' };

/** The web view's own clipboard; a page without one fails like a refused write. */
function pageClipboardWrite(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') {
    return Promise.reject(new Error('The clipboard is not available.'));
  }
  return clipboard.writeText(text);
}

/** Whether a click landed on a control of its own inside the row. */
function fromInnerControl(e: MouseEvent<HTMLElement>): boolean {
  const target = e.target as HTMLElement | null;
  const control = target?.closest('button, a');
  return !!control && control !== e.currentTarget && e.currentTarget.contains(control);
}

export function AgentRow({ task, onOpen }: { task: Task; onOpen: (task: Task) => void }) {
  const host = useCompanionHost();
  const today = useLocalToday();
  const [copied, setCopied] = useState<CopiedState>(null);
  const schedule = useTimeouts();

  const blocked = isBlocked(task);
  const done = isDone(task);
  const link = agentTaskUrl(task, host.appBaseUrl);
  const due = agentDue(task, today);
  const status = taskStatusStyle(task.status);
  const dot = blocked ? 'bg-amber-500' : done ? 'bg-emerald-500' : 'bg-sky-500';

  const open = () => onOpen(task);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      open();
    }
  };

  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="agent-row"
      data-task-id={task.id}
      onClick={(e) => {
        if (!fromInnerControl(e)) open();
      }}
      onKeyDown={onKeyDown}
      className={`flex cursor-pointer items-start gap-2 rounded-lg px-2 py-2 focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60 ${
        blocked
          ? 'bg-amber-50 hover:bg-amber-100/70 dark:bg-amber-950/30 dark:hover:bg-amber-950/50'
          : 'hover:bg-slate-50 dark:hover:bg-slate-900'
      }`}
    >
      <span className={`mt-[0.4rem] h-2 w-2 shrink-0 rounded-full ${dot}`} aria-hidden="true" />
      <div className="min-w-0 flex-1">
        {task.parent ? (
          <p className="truncate text-xs text-slate-500 dark:text-slate-400">{task.parent.title}</p>
        ) : null}
        <p
          className={`truncate text-sm ${
            done ? 'text-slate-400 line-through dark:text-slate-500' : ''
          }`}
        >
          {task.title}
        </p>
        <div className="mt-1 flex min-w-0 items-center gap-2 text-xs text-slate-500 dark:text-slate-400">
          {task.assignee?.name ? (
            <span className="shrink-0 rounded bg-violet-100 px-1.5 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300">
              {task.assignee.name}
            </span>
          ) : null}
          <span className="flex min-w-0 flex-1 items-center gap-1">
            <span
              className="h-2 w-2 shrink-0 rounded-full"
              style={{ backgroundColor: task.project.color || noProjectColor }}
              aria-hidden="true"
            />
            <span className="truncate" title={task.project.name}>
              {task.project.name}
            </span>
          </span>
          <span className="flex w-[5.5rem] shrink-0 justify-end">
            <span className={`rounded px-1.5 ${status.className}`}>{status.label}</span>
          </span>
          <span
            className={`w-[3.5rem] shrink-0 text-right ${
              due?.overdue ? 'font-medium text-red-600 dark:text-red-400' : ''
            }`}
            data-overdue={due?.overdue ? true : undefined}
          >
            {due?.text ?? ''}
          </span>
        </div>
      </div>
      <CopyLinkButton
        look="row"
        copied={copied}
        failTexts={copyFailedTexts}
        onCopy={() =>
          void copyLinkWithFeedback({
            link,
            copyText: pageClipboardWrite,
            setCopied,
            schedule,
          })
        }
      />
      <OpenInWebButton look="row" onOpen={() => host.openExternal(link)} />
    </div>
  );
}
