// The page's side of self-update: whether this install may update itself, the check, and the
// download-install-restart of a found update. The updater and restart modules are loaded only
// here, on demand, so they stay out of the main script.

import { invoke } from '../shell/core';
import { loadProcess, loadUpdater } from '../shell/onDemand';
import type { DownloadEvent } from '../shell/updater';

/** An update was installed but the program could not restart itself. */
export class RelaunchFailedError extends Error {
  constructor(cause: unknown) {
    super(`relaunch failed: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'RelaunchFailedError';
  }
}

export interface AvailableUpdate {
  version: string;
  /** Downloads, installs and restarts; the callback gets 0–100 or null while the size is unknown. */
  apply(onProgress: (pct: number | null) => void): Promise<void>;
}

let availability: Promise<boolean> | null = null;

/** Whether this install updates itself; asked once per page, a failed call counts as yes. */
export function isUpdaterAvailable(): Promise<boolean> {
  availability ??= invoke<unknown>('updater_available').then(
    (answer) => answer === true,
    () => true,
  );
  return availability;
}

/** Forgets the kept availability answer (tests start each case from a fresh page). */
export function resetUpdaterAvailability(): void {
  availability = null;
}

/** Turns the shell's download events into the percentages the update row shows. */
export function progressTracker(
  onProgress: (pct: number | null) => void,
): (event: DownloadEvent) => void {
  let total: number | null = null;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case 'Started': {
        const length = event.data?.contentLength;
        total = typeof length === 'number' ? length : null;
        onProgress(null);
        break;
      }
      case 'Progress':
        received += event.data.chunkLength;
        onProgress(
          total !== null && total > 0 ? Math.min(100, Math.round((received / total) * 100)) : null,
        );
        break;
      case 'Finished':
        onProgress(100);
        break;
    }
  };
}

/** Asks for a newer version; null when there is none or this install does not update itself. */
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  if (!(await isUpdaterAvailable())) return null;
  const { check } = await loadUpdater();
  const update = await check();
  if (!update) return null;
  return {
    version: update.version,
    apply: async (onProgress) => {
      await update.downloadAndInstall(progressTracker(onProgress));
      try {
        const { relaunch } = await loadProcess();
        await relaunch();
      } catch (err) {
        throw new RelaunchFailedError(err);
      }
    },
  };
}
