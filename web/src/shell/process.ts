// Loaded on demand (see onDemand.ts): only the update flow restarts the program.
import { invoke } from './core';

/** Restarts the program. On success the page goes away with it, so this rarely resolves. */
export async function relaunch(): Promise<void> {
  await invoke('process.restart');
}
