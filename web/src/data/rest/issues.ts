// Issues: listing, reading, logging, changing, resolving and moving them between projects.

import { normalizeIssue, type Issue } from '../issueModel';
import { arrayOf, numberOrNull, record } from '../normalize';
import { enc, queryOf, setEntries, type RequestCore } from './core';

export interface IssueList {
  issues: Issue[];
  total: number;
}

export interface LogIssueInput {
  title: string;
  type?: string;
  severity?: string;
  projectId?: string | null;
  description?: string | null;
}

export interface ResolveIssueInput {
  resolution: string;
  status?: 'RESOLVED' | 'WONT_FIX';
}

export interface IssuesApi {
  listIssues(filter?: Record<string, unknown>, limit?: number): Promise<IssueList>;
  getIssue(id: string): Promise<Issue>;
  logIssue(input: LogIssueInput): Promise<Issue>;
  updateIssue(id: string, changes: Record<string, unknown>): Promise<Issue>;
  resolveIssue(id: string, input: ResolveIssueInput): Promise<Issue>;
  moveIssueToProject(id: string, projectId: string | null): Promise<Issue>;
}

export function issuesApi({ requestJson }: RequestCore): IssuesApi {
  return {
    async listIssues(filter, limit = 500) {
      const entries = setEntries(filter);
      entries.push(['limit', limit]);
      const answer = await requestJson(`/issues${queryOf(entries)}`);
      const items = Array.isArray(answer) ? answer : arrayOf(record(answer).issues);
      const issues = items
        .map(normalizeIssue)
        .sort((a, b) => (a.reportedAt === b.reportedAt ? 0 : a.reportedAt < b.reportedAt ? 1 : -1));
      const total = numberOrNull(record(answer).total);
      return { issues, total: total ?? issues.length };
    },

    async getIssue(id) {
      return normalizeIssue(await requestJson(`/issues/${enc(id)}`));
    },

    async logIssue(input) {
      return normalizeIssue(await requestJson('/issues', { method: 'POST', body: input }));
    },

    async updateIssue(id, changes) {
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}`, { method: 'PUT', body: changes }),
      );
    },

    async resolveIssue(id, { resolution, status }) {
      const body = { resolution, status: status === 'WONT_FIX' ? 'WONT_FIX' : 'RESOLVED' };
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}/resolve`, { method: 'POST', body }),
      );
    },

    async moveIssueToProject(id, projectId) {
      return normalizeIssue(
        await requestJson(`/issues/${enc(id)}/move`, { method: 'POST', body: { projectId } }),
      );
    },
  };
}
