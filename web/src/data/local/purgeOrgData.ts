import { clearTaskCache } from '../offline';
import { discardOfflineQueue } from '../offlineOwner';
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
 * default project. Preferences stay. Never throws. A session that lapsed (rather than one the
 * user ended) keeps the offline queue with its owner mark, so that unsent changes are sent once
 * the same user is back, and dropped, visibly, for anyone else.
 */
export function purgeOrgData(
  orgId: string,
  queryClient?: { clear(): void } | null,
  { keepOfflineQueue = false }: { keepOfflineQueue?: boolean } = {},
): void {
  quietly(() => queryClient?.clear());
  quietly(() => clearTaskCache(orgId));
  if (!keepOfflineQueue) quietly(() => discardOfflineQueue(orgId));
  quietly(clearMyDayPins);
  quietly(() => clearDefaultProjectId(orgId));
}
