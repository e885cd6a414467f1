// Stand-ins for the views the main window mounts in its tabs, detail pane and screens. Each is
// replaced by its feature's real component under the same name and with the props passed here;
// the shell's structure does not change when that happens.

import { useEffect, type ReactNode } from 'react';
import { SheetHeader } from '../ui/SheetHeader';

type ViewProps = Record<string, unknown>;

function Placeholder({ view, children }: { view: string; children?: ReactNode }) {
  return (
    <section data-view={view} className="app-col px-4 py-4">
      {children}
    </section>
  );
}

export function TaskListView(_props: ViewProps) {
  return <Placeholder view="tasks" />;
}

export function AgentsView(_props: ViewProps) {
  return <Placeholder view="agents" />;
}

export function IssuesView(_props: ViewProps) {
  return <Placeholder view="issues" />;
}

export function InboxList(_props: ViewProps) {
  return <Placeholder view="inbox" />;
}

export function IdeasView(_props: ViewProps) {
  return <Placeholder view="ideas" />;
}

function PaneStandIn({
  title,
  onClose,
  view,
}: {
  title: string;
  onClose: () => void;
  view: string;
}) {
  return (
    <div data-view={view} className="flex h-full flex-col">
      <SheetHeader title={title} onBack={onClose} testId={`${view}-back`} />
    </div>
  );
}

export { TaskDetailPane } from '../taskDetail/TaskDetailPane';

export function IssueDetailPane(props: { onClose: () => void } & ViewProps) {
  return <PaneStandIn view="issue-detail" title="" onClose={props.onClose} />;
}

export function LogIssuePane(props: { onCancel: () => void } & ViewProps) {
  return <PaneStandIn view="log-issue" title="" onClose={props.onCancel} />;
}

export function IdeaDetailPane(props: { onClose: () => void } & ViewProps) {
  return <PaneStandIn view="idea-detail" title="" onClose={props.onClose} />;
}

export function SettingsView(
  props: { onClose: () => void; onSendFeedback: () => void } & ViewProps,
) {
  return (
    <div data-view="settings" className="flex h-full flex-col">
      <SheetHeader title="Settings" onBack={props.onClose} />
      <div className="app-col px-4 py-4">
        <button type="button" onClick={props.onSendFeedback} className="text-sm text-primary">
          Send feedback
        </button>
      </div>
    </div>
  );
}

export function ShortcutsOverlay({ onClose }: { onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 bg-black/40" onMouseDown={onClose}>
      <div
        role="dialog"
        aria-label="Keyboard shortcuts"
        data-view="shortcuts"
        onMouseDown={(e) => e.stopPropagation()}
        className="absolute left-1/2 top-[12%] w-[calc(100%-2rem)] max-w-[28rem] -translate-x-1/2 rounded-xl bg-white p-4 shadow-2xl dark:bg-slate-900"
      />
    </div>
  );
}
