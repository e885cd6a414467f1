// Fuzzy ranking for the command palette, and links into the service's web application.

export function isSubsequence(query: string, text: string): boolean {
  let i = 0;
  for (const ch of text) {
    if (i < query.length && ch === query[i]) i++;
  }
  return i === query.length;
}

/**
 * 1,000 minus the position (at most 900) of a contiguous match, 100 for the query's letters in
 * order, -1 for no match, 0 for an empty query.
 */
export function matchScore(query: string, text: string): number {
  const q = query.trim().toLowerCase();
  if (q === '') return 0;
  const t = text.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - Math.min(at, 900);
  return isSubsequence(q, t) ? 100 : -1;
}

/** The items that match, best first; ties keep their input order. A blank query keeps all. */
export function rankByMatch<T>(
  items: readonly T[],
  query: string,
  textOf: (item: T) => string,
): T[] {
  if (query.trim() === '') return [...items];
  return items
    .map((item, index) => ({ item, index, score: matchScore(query, textOf(item)) }))
    .filter((entry) => entry.score >= 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((entry) => entry.item);
}

export type ArtifactTarget =
  | { kind: 'project'; projectId: string }
  | { kind: 'task'; projectId: string; taskId: string }
  | { kind: 'issue'; issueId: string; projectId?: string | null }
  | { kind: 'idea'; ideaId: string };

/** A link into the web application: relative, or absolute on the given origin. */
export function artifactUrl(
  target: ArtifactTarget,
  options: { absolute?: boolean; origin?: string } = {},
): string {
  const enc = encodeURIComponent;
  let path: string;
  let pairs: [string, string][] = [];
  switch (target.kind) {
    case 'project':
      path = `/projects/${enc(target.projectId)}`;
      break;
    case 'task':
      path = `/projects/${enc(target.projectId)}`;
      pairs = [
        ['view', 'tasks'],
        ['task', target.taskId],
      ];
      break;
    case 'issue':
      if (target.projectId) {
        path = `/projects/${enc(target.projectId)}`;
        pairs = [
          ['view', 'issues'],
          ['issue', target.issueId],
        ];
      } else {
        path = '/issues';
        pairs = [['issue', target.issueId]];
      }
      break;
    case 'idea':
      path = '/ideas';
      pairs = [['idea', target.ideaId]];
      break;
    default:
      throw new Error(`artifactUrl: unhandled kind ${(target as { kind: string }).kind}`);
  }
  const query = pairs.length ? `?${pairs.map(([k, v]) => `${k}=${enc(v)}`).join('&')}` : '';
  if (!options.absolute) return path + query;
  if (!options.origin) throw new Error('artifactUrl: an absolute link needs an explicit origin');
  return options.origin + path + query;
}
