import { invoke, shellIpc, shellUnavailableText, type ShellEvent } from './core';

export type { ShellEvent } from './core';
export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

/**
 * Subscribes `handler` to a shell event. "event.listen" goes first so that the shell's access
 * rules decide; only then is the handler registered. Rejects with the shell's text when the
 * shell refuses. The returned function removes the handler at once and tells the shell; calling
 * it again does nothing, and it never throws.
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
): Promise<UnlistenFn> {
  await invoke('event.listen', { event });
  const ipc = shellIpc();
  if (!ipc) throw shellUnavailableText('event.listen');
  const id = ipc.subscribe(event, handler as EventCallback<unknown>);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    try {
      ipc.unsubscribe(id);
    } catch {
      // The handler is gone either way once the page stops calling it.
    }
    invoke('event.unlisten', { event }).catch(() => undefined);
  };
}

/** Emits an application event to every window's listeners. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('event.emit', payload === undefined ? { event } : { event, payload });
}

/**
 * Ties a pending subscription to a lifetime that ends synchronously (a component's effect
 * cleanup): the returned function unsubscribes now, or as soon as the subscription completes if
 * it is still pending. A subscription that fails is simply never active.
 */
export function scopedUnlisten(pending: Promise<UnlistenFn>): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  pending.then(
    (fn) => {
      if (disposed) fn();
      else unlisten = fn;
    },
    () => undefined,
  );
  return () => {
    if (disposed) return;
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}
