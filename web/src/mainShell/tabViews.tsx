// The views the main window mounts in its tabs, detail pane and screens, gathered in one place so
// the shell imports each feature's view by the name it renders. All but the task list load as
// their own chunks (Agents, Inbox, Issues, Ideas, Settings, the task detail): the page starts on
// less script, and the shell calls `preloadViews` once it is up so that opening one shows no gap.

import { lazy, Suspense, type ComponentType } from 'react';

export { TaskListView } from '../tasks/TaskListView';
export { ShortcutsOverlay } from '../settings/ShortcutsOverlay';

const loaders = {
  issues: () => import('../issues/views'),
  ideas: () => import('../ideas/views'),
  settings: () => import('../settings/SettingsView'),
  streams: () => import('../streams/views'),
  taskDetail: () => import('../taskDetail/TaskDetailPane'),
};

const warm: (() => Promise<unknown>)[] = [];

/**
 * Loads every view kept in its own chunk; once it resolves the views render at once, without a
 * pass through their loading boundary. Never rejects: a chunk that fails to load fails again
 * when its view renders, where the error boundary shows it.
 */
export async function preloadViews(): Promise<void> {
  await Promise.all(warm.map((load) => load().catch(() => undefined)));
}

function lazyView<M, K extends keyof M>(load: () => Promise<M>, name: K) {
  type Props = M[K] extends ComponentType<infer P> ? P : never;
  // The lazy wrapper's own prop types would drop the view's; the props pass through unchanged.
  let ready: ComponentType<object> | null = null;
  const loadView = async () => (ready = (await load())[name] as ComponentType<object>);
  warm.push(loadView);
  const Loaded = lazy(async () => ({ default: await loadView() }));
  function View(props: Props) {
    const Ready = ready;
    if (Ready) return <Ready {...(props as object)} />;
    return (
      <Suspense fallback={null}>
        <Loaded {...(props as object)} />
      </Suspense>
    );
  }
  View.displayName = String(name);
  return View;
}

export const IssuesView = lazyView(loaders.issues, 'IssuesView');
export const IssueDetailPane = lazyView(loaders.issues, 'IssueDetailPane');
export const LogIssuePane = lazyView(loaders.issues, 'LogIssuePane');
export const IdeasView = lazyView(loaders.ideas, 'IdeasView');
export const IdeaDetailPane = lazyView(loaders.ideas, 'IdeaDetailPane');
export const SettingsView = lazyView(loaders.settings, 'SettingsView');
export const AgentsView = lazyView(loaders.streams, 'AgentsView');
export const InboxList = lazyView(loaders.streams, 'InboxList');
export const TaskDetailPane = lazyView(loaders.taskDetail, 'TaskDetailPane');
