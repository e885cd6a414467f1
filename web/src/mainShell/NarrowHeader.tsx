import { IconButton } from './IconButton';
import { externalLinkIcon, gearIcon } from './icons';
import type { TabId } from './navigation';
import { OrgAvatar } from './OrgAvatar';
import { TabButton } from './TabButton';

export interface NarrowHeaderProps {
  orgName: string;
  orgLogoDataUrl: string | null;
  email: string;
  tab: TabId;
  onSelectTab: (tab: TabId) => void;
  /** Null for a list never loaded: no badge. */
  counts: {
    tasks: number;
    agents: number | null;
    issues: number | null;
    inbox: number | null;
    ideas: number | null;
  };
  agentAlert: boolean;
  onOpenWeb: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

/** The top bar that stands in for the sidebar in narrow windows: organisation, actions and tabs. */
export function NarrowHeader(props: NarrowHeaderProps) {
  const { tab, onSelectTab, counts } = props;
  return (
    // Opaque: without a blur behind it, a see-through header shows the list scrolled under it.
    <div className="sticky top-0 z-20 border-b border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-950">
      <div className="flex items-center gap-2 px-3 py-2">
        <OrgAvatar
          name={props.orgName}
          logoDataUrl={props.orgLogoDataUrl}
          className="h-[1.75rem] w-[1.75rem]"
        />
        <div className="min-w-0 flex-1">
          <p data-selectable data-testid="org-name" className="truncate text-sm">
            {props.orgName}
          </p>
          <p data-selectable className="truncate text-xs text-slate-500 dark:text-slate-400">
            {props.email}
          </p>
        </div>
        <IconButton label="Open Veltora in browser" onClick={props.onOpenWeb}>
          {externalLinkIcon}
        </IconButton>
        <IconButton label="Settings" onClick={props.onSettings}>
          {gearIcon}
        </IconButton>
        <button
          type="button"
          onClick={props.onSignOut}
          className="rounded-md px-2 py-1 text-xs text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
        >
          Sign out
        </button>
      </div>
      <div role="tablist" aria-label="Views" className="flex overflow-x-auto px-1">
        <TabButton
          id="tasks"
          label="My tasks"
          active={tab === 'tasks'}
          onSelect={onSelectTab}
          count={counts.tasks}
        />
        <TabButton
          id="agents"
          label="Agents"
          active={tab === 'agents'}
          onSelect={onSelectTab}
          count={counts.agents}
          alert={props.agentAlert}
        />
        <TabButton
          id="issues"
          label="Issues"
          active={tab === 'issues'}
          onSelect={onSelectTab}
          count={counts.issues}
        />
        <TabButton
          id="inbox"
          label="Inbox"
          active={tab === 'inbox'}
          onSelect={onSelectTab}
          count={counts.inbox}
        />
        <TabButton
          id="ideas"
          label="Ideas"
          active={tab === 'ideas'}
          onSelect={onSelectTab}
          count={counts.ideas}
        />
      </div>
    </div>
  );
}
