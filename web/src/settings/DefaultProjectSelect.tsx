// The default-project control of the Settings screen: a plain select with the recently chosen
// projects first. It stands in for the shared project picker until that lands; the accessible
// name and the placeholder are the picker's.

import type { Project } from '../data/taskModel';
import { selectClass } from './SettingsControls';

export function orderByRecent<T extends { id: string }>(
  projects: readonly T[],
  recentIds: readonly string[],
): T[] {
  const byId = new Map(projects.map((p) => [p.id, p]));
  const recent = recentIds.flatMap((id) => {
    const p = byId.get(id);
    return p ? [p] : [];
  });
  const seen = new Set(recent.map((p) => p.id));
  return [...recent, ...projects.filter((p) => !seen.has(p.id))];
}

export function DefaultProjectSelect({
  projects,
  value,
  recentIds,
  onChange,
}: {
  projects: readonly Pick<Project, 'id' | 'name'>[];
  value: string | null;
  recentIds: readonly string[];
  onChange: (projectId: string | null) => void;
}) {
  return (
    <select
      aria-label="Default project"
      className={`${selectClass} max-w-full`}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
    >
      <option value="">First project</option>
      {orderByRecent(projects, recentIds).map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </select>
  );
}
