import { useQuery } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import type { StoredToken } from '../bridge/types';
import { countMyOpenIssues, issuePageSize } from '../data/filters';
import type { Settings } from '../data/local/settings';
import { useMyTasks } from '../data/useMyTasks';
import { useOrgIdentity } from '../data/useOrgIdentity';
import { useProjectTasks } from '../data/useProjectTasks';
import { useProjects } from '../data/useProjects';
import { countLiveIdeas, ideasQuery } from '../ideas/ideasQuery';
import { useAgentBrief } from '../streams/useAgentBrief';
import { useDelegatedTasks } from '../streams/useDelegatedTasks';
import { useInbox } from '../streams/useInbox';
import { delegationAgents } from './derived';

export const ORG_AGENTS_STALE_MS = 300_000;
export const ISSUES_STALE_MS = 30_000;

/** Everything the signed-in shell loads for its session, with the counts its tabs show. */
export function useShellData(
  token: StoredToken,
  filterProjectId: string | null,
  settings: Settings,
  patchSettings: (patch: Partial<Settings>) => unknown,
) {
  const orgId = token.org_id;
  const myUserId = token.user_id || null;
  const pollSeconds = settings.pollSeconds;
  const tasks = useMyTasks(token, pollSeconds);
  const delegated = useDelegatedTasks(token, pollSeconds, {}, tasks.ledger);
  const projectsState = useProjects(token);
  const { projects, allProjects } = projectsState;
  const projectTasks = useProjectTasks(token, filterProjectId, pollSeconds, {}, tasks.ledger);
  const inbox = useInbox(token, pollSeconds);
  const org = useOrgIdentity(token);
  const { client, offline } = tasks;
  const orgAgents = useQuery({
    queryKey: ['org-agents', orgId],
    queryFn: () => client.listOrgAgents(),
    enabled: !offline,
    staleTime: ORG_AGENTS_STALE_MS,
  });
  const issues = useQuery({
    queryKey: ['issues', orgId, issuePageSize],
    queryFn: () => client.listIssues(undefined, issuePageSize),
    enabled: !offline,
    staleTime: ISSUES_STALE_MS,
  });
  const ideas = useQuery({ ...ideasQuery(client, orgId, 'mine'), enabled: !offline });
  const agentBrief = useAgentBrief({
    tasks: delegated.tasks,
    lastSeenMs: settings.lastAgentBriefSeenAt,
    onSeen: useCallback(
      (at: number) => patchSettings({ lastAgentBriefSeenAt: at }),
      [patchSettings],
    ),
  });

  const delegatedAgents = useMemo(
    () => delegationAgents(orgAgents.data?.agents ?? [], delegated.tasks),
    [orgAgents.data, delegated.tasks],
  );
  const agentListComplete = orgAgents.data?.complete === true;
  // A count of a list never loaded is unknown, not zero.
  const openIssueCount = useMemo(
    () =>
      issues.data
        ? countMyOpenIssues(issues.data.issues, settings.issueOwnerScope, myUserId)
        : null,
    [issues.data, settings.issueOwnerScope, myUserId],
  );
  const liveIdeaCount = useMemo(
    () => (ideas.data ? countLiveIdeas(ideas.data) : null),
    [ideas.data],
  );

  return {
    tasks,
    delegated,
    projectsState,
    projects,
    allProjects,
    projectTasks,
    inbox,
    org,
    client,
    offline,
    agentBrief,
    delegatedAgents,
    agentListComplete,
    openIssueCount,
    liveIdeaCount,
    needsYouCount: delegated.needsYou.length,
  };
}

export type ShellData = ReturnType<typeof useShellData>;
