import type { Task } from '../data/taskModel';
import { sectionHeading } from './taskListStyles';
import { TaskRowList, type RowContext } from './TaskRowList';
import { taskSections, type VisibleList } from './taskSections';

/** Tasks added in this session, above the sections until the next load sorts them in. */
export function JustAddedSection({ tasks, row }: { tasks: readonly Task[]; row: RowContext }) {
  return (
    <section>
      <h2 className={`${sectionHeading} text-indigo-600 dark:text-indigo-300`}>
        {`Just added · ${tasks.length}`}
      </h2>
      <TaskRowList tasks={tasks} row={row} justAdded />
    </section>
  );
}

/** The open tasks by due bucket (empty buckets left out), or placeholders while they load. */
export function OpenSections({
  loading,
  groups,
  row,
}: {
  loading: boolean;
  groups: VisibleList['groups'];
  row: RowContext;
}) {
  if (loading) {
    return (
      <div aria-hidden="true" data-testid="row-placeholders" className="space-y-2 px-4 py-2">
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-8 animate-pulse rounded-md bg-slate-100 dark:bg-slate-800" />
        ))}
      </div>
    );
  }
  return taskSections.map(({ key, heading }) => {
    const rows = groups[key];
    if (rows.length === 0) return null;
    return (
      <section key={key} aria-label={heading}>
        <h2
          className={`${sectionHeading} ${key === 'overdue' ? 'text-red-600 dark:text-red-400' : 'text-slate-500'}`}
        >
          {`${heading} · ${rows.length}`}
        </h2>
        <TaskRowList tasks={rows} row={row} />
      </section>
    );
  });
}

/** The completed tasks, folded away unless opened or searched. */
export function CompletedSection({
  tasks,
  row,
  open,
  searching,
  onToggle,
}: {
  tasks: readonly Task[];
  row: RowContext;
  open: boolean;
  searching: boolean;
  onToggle: () => void;
}) {
  const shown = open || searching;
  return (
    <section>
      <button
        type="button"
        aria-expanded={shown}
        onClick={onToggle}
        className={`${sectionHeading} flex items-center gap-1 text-slate-500`}
      >
        <span aria-hidden="true" className={shown ? 'rotate-90' : ''}>
          ›
        </span>
        {`Completed · ${tasks.length}`}
      </button>
      {shown ? <TaskRowList tasks={tasks} row={row} inCompleted /> : null}
    </section>
  );
}
