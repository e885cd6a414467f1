import { useMemo, useState, type ReactNode } from 'react';
import {
  countByStatus,
  defaultProjectStatusFilter,
  projectStatuses,
  projectStatusLabels,
  type ProjectStatus,
} from '../data/filters';
import type { TaskGroups } from '../data/grouping';
import type { Project } from '../data/taskModel';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import { StatusFilterMenu } from '../ui/StatusFilterMenu';
import {
  StrokeIcon,
  bellIcon,
  bulbIcon,
  checkedBoxIcon,
  exitIcon,
  externalLinkIcon,
  gearIcon,
  robotIcon,
  sunIcon,
  warningIcon,
} from './icons';
import type { TabId } from './navigation';
import { OrgAvatar } from './OrgAvatar';
import {
  listedSidebarProjects,
  openTaskCountTitle,
  openTasksByProject,
  sidebarProjectView,
} from './sidebarProjects';

export function SidebarItem({
  active = false,
  onClick,
  icon,
  iconExtra,
  label,
  count,
  alert = false,
}: {
  active?: boolean;
  onClick: () => void;
  icon: ReactNode;
  iconExtra?: ReactNode;
  label: string;
  /** Shown above 0; null (not loaded) shows nothing. */
  count?: number | null;
  alert?: boolean;
}) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${
        active
          ? 'bg-white text-primary shadow-sm ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700'
          : 'text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800/60'
      }`}
    >
      <StrokeIcon>
        {icon}
        {iconExtra}
      </StrokeIcon>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {alert ? (
        <span
          role="img"
          aria-label="Needs your attention"
          className="h-2 w-2 shrink-0 rounded-full bg-amber-500"
        />
      ) : null}
      {count != null && count > 0 ? (
        <span
          className={`text-xs ${active ? 'text-primary/80' : 'text-slate-400 dark:text-slate-500'}`}
        >
          {count}
        </span>
      ) : null}
    </button>
  );
}

export interface SidebarProps {
  orgName: string;
  orgLogoDataUrl?: string | null;
  email: string;
  tab: TabId;
  onSelectTab: (tab: TabId) => void;
  openTotal: number;
  agentCount: number | null;
  agentAlert: boolean;
  inboxUnread: number | null;
  issueCount: number | null;
  ideaCount: number | null;
  myDayOn: boolean;
  myDayCount: number;
  onMyDay: () => void;
  onAllTasks: () => void;
  projects: readonly Project[];
  projectStatusFilter: readonly string[];
  onProjectStatusFilterChange: (next: string[]) => void;
  grouped: TaskGroups;
  filterProjectId: string | null;
  onFilterProject: (projectId: string | null) => void;
  onOpenWeb: () => void;
  onSettings: () => void;
  onSignOut: () => void;
  width: number;
}

export function Sidebar(props: SidebarProps) {
  const { tab, onSelectTab, projects, grouped, filterProjectId } = props;
  const [filterText, setFilterText] = useState('');
  const counts = useMemo(() => openTasksByProject(grouped), [grouped]);
  const listed = useMemo(
    () => listedSidebarProjects(projects, props.projectStatusFilter, counts),
    [projects, props.projectStatusFilter, counts],
  );
  const view = sidebarProjectView(listed, filterText);
  const statusCounts = useMemo(() => countByStatus(projects), [projects]);
  const resetStatuses = () => props.onProjectStatusFilterChange([...defaultProjectStatusFilter]);

  return (
    <nav
      aria-label="Navigation"
      className="flex h-full shrink-0 flex-col border-r border-slate-200 bg-slate-50 dark:border-slate-800 dark:bg-slate-900"
      style={{ width: props.width, maxWidth: 'var(--sidebar-cap)' }}
    >
      <div className="flex items-center gap-2 px-3 py-3">
        <OrgAvatar name={props.orgName} logoDataUrl={props.orgLogoDataUrl ?? null} />
        <div className="min-w-0">
          <p data-selectable data-testid="org-name" className="truncate text-sm">
            {props.orgName}
          </p>
          <p data-selectable className="truncate text-xs text-slate-500 dark:text-slate-400">
            {props.email}
          </p>
        </div>
      </div>

      <div className="min-h-0 flex-1 space-y-0.5 overflow-y-auto px-2 pb-2">
        <SidebarItem
          icon={sunIcon}
          label="My Day"
          active={tab === 'tasks' && props.myDayOn}
          count={props.myDayCount}
          onClick={props.onMyDay}
        />
        <SidebarItem
          icon={checkedBoxIcon}
          label="My tasks"
          active={tab === 'tasks' && !props.myDayOn && filterProjectId === null}
          count={props.openTotal}
          onClick={props.onAllTasks}
        />
        <SidebarItem
          icon={robotIcon}
          label="Agents"
          active={tab === 'agents'}
          count={props.agentCount}
          alert={props.agentAlert}
          onClick={() => onSelectTab('agents')}
        />
        <SidebarItem
          icon={warningIcon}
          label="Issues"
          active={tab === 'issues'}
          count={props.issueCount}
          onClick={() => onSelectTab('issues')}
        />
        <SidebarItem
          icon={bulbIcon}
          label="Ideas"
          active={tab === 'ideas'}
          count={props.ideaCount}
          onClick={() => onSelectTab('ideas')}
        />
        <SidebarItem
          icon={bellIcon}
          label="Inbox"
          active={tab === 'inbox'}
          count={props.inboxUnread}
          onClick={() => onSelectTab('inbox')}
        />

        {projects.length > 0 ? (
          <div className="pt-3">
            <div className="flex items-center justify-between px-2 pb-1">
              <span className="text-2xs uppercase tracking-wide text-slate-500 dark:text-slate-400">
                Projects
              </span>
              <StatusFilterMenu<ProjectStatus>
                statuses={projectStatuses}
                labels={projectStatusLabels}
                selected={props.projectStatusFilter as ProjectStatus[]}
                counts={statusCounts}
                onChange={props.onProjectStatusFilterChange}
                onReset={resetStatuses}
                resetLabel="Reset to active work"
                ariaLabel="Filter projects by status"
                compact
                portalMenu
              />
            </div>
            {view.showFilterBox ? (
              <div className="px-1 pb-1">
                <div className="relative">
                  <input
                    type="text"
                    value={filterText}
                    onChange={(e) => setFilterText(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Escape') setFilterText('');
                    }}
                    placeholder="Filter projects…"
                    aria-label="Filter projects"
                    className="project-filter input-sm w-full pr-7"
                  />
                  {filterText ? (
                    <ClearSearchButton
                      onClear={() => setFilterText('')}
                      label="Clear project filter"
                      className="right-1.5"
                    />
                  ) : null}
                </div>
                {view.boxNote ? (
                  <p className="project-filter-empty px-1 pt-1 text-xs text-slate-500 dark:text-slate-400">
                    {view.boxNote}
                  </p>
                ) : null}
              </div>
            ) : null}
            {view.emptyNote ? (
              <p className="px-2 py-1 text-xs text-slate-500 dark:text-slate-400">
                {view.emptyNote}
                {view.offerReset ? (
                  <>
                    {' '}
                    <button
                      type="button"
                      onClick={resetStatuses}
                      className="text-primary underline hover:text-primary-hover"
                    >
                      Reset
                    </button>
                  </>
                ) : null}
              </p>
            ) : null}
            {view.shown.map((project) => {
              const count = counts.get(project.id) ?? 0;
              const current = project.id === filterProjectId;
              return (
                <button
                  key={project.id}
                  type="button"
                  title={project.name}
                  aria-pressed={tab === 'tasks' && current}
                  onClick={() => {
                    props.onFilterProject(current ? null : project.id);
                    onSelectTab('tasks');
                  }}
                  className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm ${
                    tab === 'tasks' && current
                      ? 'bg-white text-primary shadow-sm ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700'
                      : 'text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800/60'
                  }`}
                >
                  <span
                    data-testid="project-dot"
                    className="h-2 w-2 shrink-0 rounded-full"
                    style={{ backgroundColor: project.color || '#94a3b8' }}
                  />
                  <span className="min-w-0 flex-1 truncate">{project.name}</span>
                  {count > 0 ? (
                    <span
                      title={openTaskCountTitle(count)}
                      className="text-xs text-slate-400 dark:text-slate-500"
                    >
                      {count}
                    </span>
                  ) : null}
                </button>
              );
            })}
          </div>
        ) : null}
      </div>

      <div className="space-y-0.5 border-t border-slate-200 px-2 py-2 dark:border-slate-800">
        <SidebarItem icon={externalLinkIcon} label="Open Veltora" onClick={props.onOpenWeb} />
        <SidebarItem icon={gearIcon} label="Settings" onClick={props.onSettings} />
        <SidebarItem icon={exitIcon} label="Sign out" onClick={props.onSignOut} />
      </div>
    </nav>
  );
}
