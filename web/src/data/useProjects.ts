// The organisation's projects, refreshed every five minutes while the window is visible.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { useSessionClient } from './RestClientProvider';
import { projectsKey } from './queryKeys';
import type { StoredToken } from '../bridge/types';
import { pickableProjects, type Project } from './taskModel';
import type { TaskHookOptions } from './useMyTasks';

export const PROJECTS_STALE_MS = 120_000;
export const PROJECTS_REFRESH_MS = 300_000;

export interface ProjectsState {
  /** The projects one may still file work under (no COMPLETED or CANCELLED ones). */
  projects: Project[];
  allProjects: Project[];
  loading: boolean;
}

const none: Project[] = [];

export function useProjects(token: StoredToken, options: TaskHookOptions = {}): ProjectsState {
  // The session's shared client, or one per token object; a new token gets a new one.
  const client = useSessionClient(token, options.makeClient);
  const query = useQuery({
    queryKey: projectsKey(token.org_id),
    queryFn: async () => (await client.listProjects()).projects,
    staleTime: PROJECTS_STALE_MS,
    refetchInterval: PROJECTS_REFRESH_MS,
    refetchIntervalInBackground: false,
    refetchOnWindowFocus: true,
    retry: 1,
  });
  const allProjects = query.data ?? none;
  const projects = useMemo(() => pickableProjects(allProjects), [allProjects]);
  return { projects, allProjects, loading: query.isLoading };
}
