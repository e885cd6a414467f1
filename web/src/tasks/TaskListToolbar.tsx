import type { ReactNode } from 'react';
import { track } from '../bridge/log';
import type { Project } from '../data/taskModel';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import { ProjectPicker } from './ProjectPicker';
import { smallButton } from './taskListStyles';

/** The My Day switch with the number of tasks it focuses on. */
export function MyDayToggle({
  on,
  count,
  onChange,
}: {
  on: boolean;
  count: number;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="flex items-center gap-2 px-4 py-1 text-xs">
      <button
        type="button"
        aria-pressed={on}
        onClick={() => {
          if (!on) track('my_day_toggled');
          onChange(!on);
        }}
        className={`rounded-full border px-2.5 py-1 ${
          on
            ? 'border-amber-300 bg-amber-50 text-amber-900 dark:bg-amber-500/10 dark:text-amber-200'
            : 'border-slate-200 dark:border-slate-700'
        }`}
      >
        <span aria-hidden="true">☀</span> My Day
        {on && count > 0 ? ` · ${count}` : ''}
      </button>
      {on ? (
        <span className="text-slate-500">
          Overdue, due today + your pins. Use the row menu to pin.
        </span>
      ) : null}
    </div>
  );
}

/** Narrow windows have no sidebar: the project filter and the fields menu sit above the list. */
export function NarrowFilter({
  projects,
  filterProjectId,
  recentProjectIds,
  onFilterProjectChange,
  fieldsMenu,
}: {
  projects: readonly Project[];
  filterProjectId: string | null;
  recentProjectIds: readonly string[];
  onFilterProjectChange: (projectId: string | null) => void;
  fieldsMenu: ReactNode;
}) {
  return (
    <div
      className="flex items-center gap-2 px-4 py-1 text-xs md:hidden"
      data-testid="narrow-filter"
    >
      <span>Show</span>
      <ProjectPicker
        compact
        allowAll
        projects={projects}
        value={filterProjectId}
        recentIds={recentProjectIds}
        ariaLabel="Filter by project"
        onChange={onFilterProjectChange}
      />
      {filterProjectId ? (
        <button type="button" className={smallButton} onClick={() => onFilterProjectChange(null)}>
          Clear
        </button>
      ) : null}
      {fieldsMenu}
    </div>
  );
}

/** The search box over the loaded tasks; Escape clears it. */
export function TaskSearch({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <div className="relative px-4 py-1">
      <input
        type="search"
        value={value}
        placeholder="Search tasks…"
        aria-label="Search tasks"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onChange('');
        }}
        className="w-full rounded-md border border-slate-200 bg-transparent px-3 py-1.5 pr-8 text-sm dark:border-slate-700"
      />
      {value ? <ClearSearchButton onClear={() => onChange('')} className="right-6" /> : null}
    </div>
  );
}
