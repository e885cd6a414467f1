// Stand-ins for the views the main window mounts in its tabs, detail pane and screens. Each is
// replaced by its feature's real component under the same name and with the props passed here;
// the shell's structure does not change when that happens.

import type { ReactNode } from 'react';

type ViewProps = Record<string, unknown>;

function Placeholder({ view, children }: { view: string; children?: ReactNode }) {
  return (
    <section data-view={view} className="app-col px-4 py-4">
      {children}
    </section>
  );
}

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
