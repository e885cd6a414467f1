// What the project picker lists and where its floating menu goes; pure so both are tested
// without a page.

import type { Project } from '../data/taskModel';

export type PickerSection = 'sentinel' | 'recent' | 'all';

export interface PickerEntry {
  id: string | null;
  name: string;
  color: string | null;
  section: PickerSection;
}

/** How many recent projects the pickers remember. */
export const recentProjectLimit = 6;
/** The room the open menu needs (search field and list), in px. */
export const projectMenuHeight = 376;
/** The narrowest a floating menu gets, and its distance from the window edges. */
export const portalMenuMinWidth = 260;
export const portalMenuMargin = 8;
/** The colour of a project without one, and of the all-projects entry. */
export const noColorDot = '#94a3b8';

type PickerProject = Pick<Project, 'id' | 'name' | 'color'>;

const byName = (a: PickerProject, b: PickerProject) => a.name.localeCompare(b.name);

export function projectPickerEntries(
  projects: readonly PickerProject[],
  recentIds: readonly string[] = [],
  query = '',
  allowAll = false,
  sentinelLabel = 'All projects',
  options: { primaryIds?: ReadonlySet<string> | null } = {},
): PickerEntry[] {
  const q = query.trim().toLowerCase();
  const entries: PickerEntry[] = [];
  if (allowAll && (q === '' || sentinelLabel.toLowerCase().includes(q))) {
    entries.push({ id: null, name: sentinelLabel, color: null, section: 'sentinel' });
  }
  let base: readonly PickerProject[] = projects;
  const primary = options.primaryIds;
  if (primary && q === '') {
    const only = projects.filter((p) => primary.has(p.id));
    if (only.length > 0) base = only;
  }
  const entry = (p: PickerProject, section: PickerSection): PickerEntry => ({
    id: p.id,
    name: p.name,
    color: p.color,
    section,
  });
  if (q !== '') {
    const found = base.filter((p) => p.name.toLowerCase().includes(q)).sort(byName);
    return [...entries, ...found.map((p) => entry(p, 'all'))];
  }
  const taken = new Set<string>();
  for (const id of recentIds) {
    const project = base.find((p) => p.id === id);
    if (!project || taken.has(id)) continue;
    taken.add(id);
    entries.push(entry(project, 'recent'));
  }
  const rest = base.filter((p) => !taken.has(p.id)).sort(byName);
  return [...entries, ...rest.map((p) => entry(p, 'all'))];
}

/** The id first, then the older ids without it, at most `limit`. */
export function pushRecentProject(
  recentIds: readonly string[] | null | undefined,
  id: string | null | undefined,
  limit = recentProjectLimit,
): string[] {
  const list = recentIds ?? [];
  if (!id) return [...list];
  return [id, ...list.filter((other) => other !== id)].slice(0, limit);
}

/** "ON_HOLD" reads "On hold". */
export function statusWords(value: string): string {
  const words = value.replace(/_/g, ' ').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface MenuPlacement {
  top: number;
  left: number;
  width: number;
}

/**
 * The fixed position of a floating menu below its trigger, flipped upwards when it would not fit
 * below and there is more room above.
 */
export function portalMenuPlacement(
  trigger: Rect,
  viewport: { width: number; height: number },
): MenuPlacement {
  const width = Math.max(trigger.width, portalMenuMinWidth);
  const left = Math.max(
    portalMenuMargin,
    Math.min(trigger.left, viewport.width - portalMenuMargin - width),
  );
  const below = viewport.height - trigger.bottom;
  const above = trigger.top;
  const top =
    below < projectMenuHeight && above > below
      ? Math.max(
          portalMenuMargin,
          trigger.top - Math.min(projectMenuHeight, trigger.top - portalMenuMargin),
        )
      : trigger.bottom;
  return { top, left, width };
}

/** The compact menu's width: 320 px, but never closer than 12 px to either window edge. */
export function compactMenuWidth(windowWidth: number): number {
  return Math.max(0, Math.min(320, windowWidth - 24));
}
