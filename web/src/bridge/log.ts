// Console diagnostics of the shell bridge and the sign-in flow. Nothing here is stored. Callers
// must never pass a token or a code verifier as a message or detail.

const PREFIX = '[veltora]';

export function logDebug(message: string, detail?: unknown): void {
  if (detail === undefined) console.debug(`${PREFIX} ${message}`);
  else console.debug(`${PREFIX} ${message}`, detail);
}

export function logFailure(what: string, error: unknown): void {
  console.error(`${PREFIX} ${what} failed:`, error);
}

export const TRACK_EVENT = 'veltora:track';

export interface TrackDetail {
  event: string;
  props: Record<string, unknown>;
  ts: number;
}

/**
 * The analytics sink: a window event "veltora:track" with {event, props, ts}. Nothing in the
 * program listens to it; it never throws.
 */
export function track(event: string, props?: Record<string, unknown>): void {
  try {
    const detail: TrackDetail = { event, props: props ?? {}, ts: Date.now() };
    window.dispatchEvent(new CustomEvent(TRACK_EVENT, { detail }));
  } catch {
    // Analytics must never break the action that sent it.
  }
}
