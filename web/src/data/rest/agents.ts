// The organisation's agents and the tasks delegated to them.

import { arrayOf, record } from '../normalize';
import { normalizeMember, type Member } from '../taskModel';
import { given, queryOf, type RequestCore } from './core';
import { taskListOf, type TaskList } from './tasks';

export interface AgentList {
  agents: Member[];
  /** False when the list could not be loaded. */
  complete: boolean;
}

export interface AgentsApi {
  listDelegatedToAgents(options?: { limit?: number; includeDoneSince?: string }): Promise<TaskList>;
  listOrgAgents(): Promise<AgentList>;
}

export function agentsApi({ requestJson }: RequestCore): AgentsApi {
  return {
    async listDelegatedToAgents({ limit = 25, includeDoneSince } = {}) {
      const entries: [string, unknown][] = [['limit', limit]];
      if (given(includeDoneSince)) entries.push(['includeDoneSince', includeDoneSince]);
      const tasks = taskListOf(await requestJson(`/tasks/delegated-to-agents${queryOf(entries)}`));
      return { tasks, total: tasks.length };
    },

    async listOrgAgents() {
      try {
        const answer = record(await requestJson('/organizations/current/agents'));
        const agents = arrayOf(answer.agents)
          .map(normalizeMember)
          .filter((agent) => agent.id !== '');
        return { agents, complete: true };
      } catch {
        return { agents: [], complete: false };
      }
    },
  };
}
