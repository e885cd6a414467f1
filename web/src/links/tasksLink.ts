// Deep links of the form veltora-tasks://project/<projectId>[/][?org=<orgId>][#…]: whether a text
// is one, and what it means for the signed-in organisation.

export interface TasksLink {
  projectId: string;
  /** The organisation the link names, or null when it names none. */
  orgId: string | null;
}

export type TasksLinkResolution =
  | { kind: 'other-org' }
  | { kind: 'wait' }
  | { kind: 'open-project'; projectId: string }
  | { kind: 'not-found' };

export interface TasksLinkContext {
  /** The signed-in organisation. */
  activeOrgId: string | null;
  /** The organisation's project ids, or null while they are still loading. */
  projectIds: readonly string[] | null;
}

const MAX_LINK_LENGTH = 512;
const LINK_PATTERN = /^veltora-tasks:\/\/project\/([A-Za-z0-9_-]{1,64})\/?(\?[^#]*)?(#[\s\S]*)?$/i;
const ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;

/** The link in a text, or null when the value is not a valid tasks link. */
export function parseTasksLink(value: unknown): TasksLink | null {
  if (typeof value !== 'string' || value.length > MAX_LINK_LENGTH) return null;
  const match = LINK_PATTERN.exec(value.trim());
  if (!match) return null;
  const projectId = match[1]!;
  const query = match[2];
  let orgId: string | null = null;
  if (query) {
    const org = new URLSearchParams(query.slice(1)).get('org');
    if (org) {
      if (!ID_PATTERN.test(org)) return null;
      orgId = org;
    }
  }
  return { projectId, orgId };
}

/** What to do with a link while signed in to `activeOrgId`. */
export function resolveTasksLink(link: TasksLink, context: TasksLinkContext): TasksLinkResolution {
  if (link.orgId !== null && link.orgId !== context.activeOrgId) return { kind: 'other-org' };
  if (context.projectIds === null) return { kind: 'wait' };
  if (context.projectIds.includes(link.projectId)) {
    return { kind: 'open-project', projectId: link.projectId };
  }
  return { kind: 'not-found' };
}
