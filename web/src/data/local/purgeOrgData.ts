import { clearOfflineQueue, clearTaskCache } from '../offline';
import { clearDefaultProjectId } from './defaultProject';
import { clearMyDayPins } from './myDayPins';

function quietly(step: () => void): void {
  try {
    step();
  } catch {
    // Storage that refuses the removal keeps the data; signing out goes on regardless.
  }
}

/**
 * Removes what this computer keeps of an organisation once its session ends: the page's whole
 * query cache, the organisation's task cache and offline queue, the My Day pins and quick add's
 * default project. Preferences stay. Never throws.
 */
export function purgeOrgData(orgId: string, queryClient?: { clear(): void } | null): void {
  quietly(() => queryClient?.clear());
  quietly(() => clearTaskCache(orgId));
  quietly(() => clearOfflineQueue(orgId));
  quietly(clearMyDayPins);
  quietly(() => clearDefaultProjectId(orgId));
}
