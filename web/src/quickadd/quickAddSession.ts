import { getActiveOrg, loadToken } from '../bridge/commands';
import type { StoredToken } from '../bridge/types';

/**
 * The session of the active organisation as the shell stores it. Its expiry is not checked: the
 * service's refusal shows up when a task is added.
 */
export async function loadQuickAddSession(): Promise<StoredToken | null> {
  const orgId = await getActiveOrg();
  if (!orgId) return null;
  return loadToken(orgId);
}

/** Extra room under the box while the project menu is open, in logical px. */
export const quickAddMenuPad = 12;
export const quickAddMenuMax = 388;

/** The window height for the menu state: the base height, plus the menu's room while open. */
export function quickAddHeight(baseHeight: number, open: boolean, menuHeight?: number): number {
  if (!open) return baseHeight;
  const extra =
    typeof menuHeight === 'number' && menuHeight > 0
      ? Math.min(menuHeight + quickAddMenuPad, quickAddMenuMax)
      : quickAddMenuMax;
  return baseHeight + extra;
}
