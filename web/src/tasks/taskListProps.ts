import type { RefObject } from 'react';
import type { TaskGroups } from '../data/grouping';
import type { Settings } from '../data/local/settings';
import type { Project, Task } from '../data/taskModel';
import type { MyTasksState } from '../data/useMyTasks';
import type { OpenDetailOptions } from './TaskRow';

/** What the shell hands the task list; the list's hooks read it through a ref of the latest. */
export interface TaskListViewProps {
  tasks: MyTasksState;
  projects: readonly Project[];
  /** Every project, completed and cancelled ones too: the filtered project's name comes from here. */
  allProjects?: readonly Project[];
  settings: Settings;
  onSettingsChange: (patch: Partial<Settings>) => void;
  defaultProjectId: string | null;
  onDefaultProjectChange: (projectId: string) => void;
  onSendFeedback: () => void;
  onReportAiBrief: (brief: string) => void;
  quickAddRef: RefObject<HTMLInputElement> | { current: HTMLInputElement | null };
  onOpenDetail: (task: Task, options?: OpenDetailOptions) => void;
  myDayOn: boolean;
  onMyDayChange: (on: boolean) => void;
  myDayPins: readonly string[];
  onTogglePin: (taskId: string) => void;
  filterProjectId: string | null;
  onFilterProjectChange: (projectId: string | null) => void;
  onLogIssueForProject: (projectId: string) => void;
  openTaskId?: string | null;
  /** The detail pane lies over the list (narrow windows): the add box cannot be seen. */
  coveredByDetail?: boolean;
  projectGrouped?: TaskGroups | null;
  projectTasksLoading?: boolean;
  projectTasksFailed?: boolean;
  projectTruncated?: boolean;
  projectTotal?: number;
  onIdeaCaptured?: (status: string) => void;
}
