import type { ReactNode } from 'react';
import type { Project } from '../data/taskModel';
import { ListHeader } from '../ui/ListHeader';
import { ProjectStatusBadge } from './ProjectDialog';
import { smallButton } from './taskListStyles';

export interface TaskListHeaderProps {
  /** Whether a project filter is on; `filteredProject` is that project once it is known. */
  filtered: boolean;
  filteredProject: Project | null;
  myDayOn: boolean;
  /** Null while the list it counts was never loaded: no count is shown then. */
  myDayCount: number | null;
  openCount: number | null;
  onLogIssueForProject: (projectId: string) => void;
  fieldsMenu: ReactNode;
}

/** The list's title row: My Day, the filtered project (status, progress) or "My tasks". */
export function TaskListHeader({
  filtered,
  filteredProject,
  myDayOn,
  myDayCount,
  openCount,
  onLogIssueForProject,
  fieldsMenu,
}: TaskListHeaderProps) {
  const progress =
    filteredProject && typeof filteredProject.progress === 'number'
      ? filteredProject.progress
      : null;
  const count = myDayOn ? myDayCount : openCount;
  return (
    <ListHeader
      title={myDayOn ? 'My Day' : (filteredProject?.name ?? 'My tasks')}
      count={count === null ? null : `${count} ${myDayOn ? 'focused' : 'open'}`}
      meta={
        <>
          {filteredProject && !myDayOn ? (
            <ProjectStatusBadge status={filteredProject.status} />
          ) : null}
          {progress !== null ? (
            // Like "All assignees", left out when the column is narrow (the detail is open): the
            // project's name needs the room more.
            <span className="header-extra">
              <span
                className="flex items-center gap-1 text-xs text-slate-500"
                title={`${progress}% complete`}
              >
                <span className="h-1.5 w-16 rounded-full bg-slate-100 dark:bg-slate-800">
                  <span
                    className="block h-1.5 rounded-full bg-green-500"
                    style={{ width: `${Math.min(100, Math.max(0, progress))}%` }}
                  />
                </span>
                {`${progress}%`}
              </span>
            </span>
          ) : null}
          {filtered ? (
            <span className="header-extra text-xs text-slate-500">All assignees</span>
          ) : null}
          {myDayOn ? (
            <span className="text-xs text-slate-500">Overdue, due today + your pins</span>
          ) : null}
        </>
      }
      actions={
        <>
          {filteredProject ? (
            <button
              type="button"
              title={`Log an issue in ${filteredProject.name}`}
              onClick={() => onLogIssueForProject(filteredProject.id)}
              className={smallButton}
            >
              Log an issue
            </button>
          ) : null}
          {fieldsMenu}
        </>
      }
    />
  );
}
