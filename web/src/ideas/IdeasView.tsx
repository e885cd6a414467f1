import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { track } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import { countByStatus, filterIdeasByStatus, revealStatus } from '../data/filters';
import { ideaStatuses, type Idea } from '../data/ideaModel';
import type { RestClient } from '../data/rest/client';
import { IdeaList } from './IdeaList';
import { defaultIdeaScope, type IdeaScope } from './ideaRules';
import { ideasQuery, ideasRootKey } from './ideasQuery';

export interface IdeasViewProps {
  client: RestClient;
  orgId: string;
  statusFilter: readonly string[];
  onStatusFilterChange: (next: string[]) => void;
  onOpen: (idea: Idea) => void;
  promoted: string | null;
  onDismissPromoted: () => void;
}

export function hiddenIdeasLabel(hidden: number): string {
  return `No ideas with these statuses. ${hidden} hidden by the status filter.`;
}

/** The Ideas tab: the list of the chosen scope, capture, and the notice after a promotion. */
export function IdeasView({
  client,
  orgId,
  statusFilter,
  onStatusFilterChange,
  onOpen,
  promoted,
  onDismissPromoted,
}: IdeasViewProps) {
  const queryClient = useQueryClient();
  const [scope, setScope] = useState<IdeaScope>(defaultIdeaScope);
  const query = useQuery(ideasQuery(client, orgId, scope));

  const ideas = query.data;
  const shown = useMemo(
    () => filterIdeasByStatus(ideas ?? [], statusFilter),
    [ideas, statusFilter],
  );
  const tally = useMemo(() => countByStatus(ideas ?? []), [ideas]);
  const hidden = (ideas?.length ?? 0) - shown.length;

  // A capture that lands after the filter changed must extend the newest filter, not the old one.
  const filterRef = useRef({ statusFilter, onStatusFilterChange });
  useLayoutEffect(() => {
    filterRef.current = { statusFilter, onStatusFilterChange };
  });

  const capture = useCallback(
    async (text: string) => {
      const idea = await client.createIdea({ title: text.trim() });
      track('idea_captured', { from: 'ideas_tab' });
      const { statusFilter: current, onStatusFilterChange: save } = filterRef.current;
      const next = revealStatus(current, idea.status, ideaStatuses);
      if (next.length !== current.length) save(next);
      void queryClient.invalidateQueries({ queryKey: ideasRootKey(orgId) });
    },
    [client, orgId, queryClient],
  );

  return (
    <div>
      {promoted ? (
        <div
          role="status"
          className="mx-4 mt-3 flex items-center gap-2 rounded-md bg-emerald-50 px-3 py-2 text-sm text-emerald-800 dark:bg-emerald-500/10 dark:text-emerald-200"
        >
          <span className="min-w-0 flex-1">{promoted}</span>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={onDismissPromoted}
            className="rounded-md px-2 py-0.5 text-xs hover:bg-emerald-100 dark:hover:bg-emerald-500/20"
          >
            OK
          </button>
        </div>
      ) : null}
      <IdeaList
        ideas={shown}
        loading={query.isPending}
        error={query.isError ? errorMessage(query.error, 'load your ideas') : null}
        onOpen={onOpen}
        scope={scope}
        onScopeChange={setScope}
        onAdd={capture}
        statusFilter={statusFilter}
        onStatusFilterChange={onStatusFilterChange}
        statusTally={tally}
        total={ideas?.length}
        emptyLabel={hidden > 0 ? hiddenIdeasLabel(hidden) : undefined}
      />
    </div>
  );
}
