// The views the main window mounts in its tabs, detail pane and screens, gathered in one place so
// the shell imports each feature's view by the name it renders.

export { TaskListView } from '../tasks/TaskListView';
export { AgentsView } from '../streams/AgentsView';
export { IssuesView } from '../issues/IssuesView';
export { InboxList } from '../streams/InboxList';
export { IdeasView } from '../ideas/IdeasView';

export { TaskDetailPane } from '../taskDetail/TaskDetailPane';
export { IssueDetailPane } from '../issues/IssueDetailPane';
export { LogIssuePane } from '../issues/LogIssuePane';
export { IdeaDetailPane } from '../ideas/IdeaDetailPane';

export { SettingsView } from '../settings/SettingsView';
export { ShortcutsOverlay } from '../settings/ShortcutsOverlay';
