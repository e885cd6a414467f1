// Projects and their members.

import { arrayOf, isRecord, isSet, numberOrNull, record } from '../normalize';
import { normalizeMember, normalizeProject, type Member, type Project } from '../taskModel';
import { enc, type RequestCore } from './core';

export interface ProjectList {
  projects: Project[];
  total: number;
}

export interface ProjectsApi {
  listProjects(): Promise<ProjectList>;
  getProjectMembers(projectId: string): Promise<Member[]>;
}

export function projectsApi(core: RequestCore): ProjectsApi {
  const { requestJson } = core;
  return {
    async listProjects() {
      const answer = await requestJson('/projects');
      let items: unknown[];
      if (Array.isArray(answer)) items = answer;
      else if (isRecord(answer) && Array.isArray(answer.data)) items = answer.data;
      else throw new Error('The projects list came back in an unexpected shape.');
      const userId = await core.currentUserId();
      const projects = items.map((item) => normalizeProject(item, userId));
      const total = numberOrNull(record(answer).total);
      return { projects, total: total ?? projects.length };
    },

    async getProjectMembers(projectId) {
      const answer = record(await requestJson(`/projects/${enc(projectId)}`));
      const seen = new Set<string>();
      const members: Member[] = [];
      for (const item of arrayOf(answer.members)) {
        const it = record(item);
        const member = normalizeMember(isSet(it.user) ? it.user : it);
        if (member.id === '' || seen.has(member.id)) continue;
        seen.add(member.id);
        members.push(member);
      }
      return members;
    },
  };
}
