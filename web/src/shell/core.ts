// The page's side of the command channel: the shell injects `window.__VELTORA_IPC__` into every
// page of the local origin before any script runs; everything here goes through it.

export type InvokeArgs = Record<string, unknown>;

/** An event as the shell hands it to a subscribed handler. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface WindowMetadata {
  currentWindow?: { label?: unknown };
  currentWebview?: { label?: unknown };
}

/** The global that the shell defines (frozen) at document start. */
export interface ShellIpc {
  readonly metadata?: WindowMetadata;
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /**
   * Reads a body the shell left on the local origin under a one-time URL (a command's answer
   * names it). Refuses any other URL.
   */
  readBody?(url: string, init?: { signal?: AbortSignal }): Promise<Response>;
  /**
   * Hands a request body to the shell through the local origin; answers the URL naming it.
   * Bodies go one after another; an aborted signal drops one that still waits its turn.
   */
  upload?(bytes: Uint8Array, options?: { signal?: AbortSignal }): Promise<string>;
  subscribe(event: string, handler: (event: ShellEvent) => void): number;
  unsubscribe(id: number): void;
}

declare global {
  interface Window {
    __VELTORA_IPC__?: ShellIpc;
  }
}

/** The shell's IPC global, or null in a page that the shell did not load (a plain browser). */
export function shellIpc(): ShellIpc | null {
  if (typeof window === 'undefined') return null;
  return window.__VELTORA_IPC__ ?? null;
}

export function isShellAvailable(): boolean {
  return shellIpc() !== null;
}

export function shellUnavailableText(cmd: string): string {
  return `Cannot run ${cmd}: the desktop shell is not available in this page`;
}

/** The shell rejects with one plain text; anything else is turned into text so callers see one form. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (
    typeof reason === 'object' &&
    reason !== null &&
    typeof (reason as { message?: unknown }).message === 'string'
  ) {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/**
 * Runs a shell command. Resolves with the command's JSON answer (an ArrayBuffer for raw bytes);
 * rejects with the shell's text.
 */
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const ipc = shellIpc();
  if (!ipc) return Promise.reject(shellUnavailableText(cmd));
  try {
    const answer = args === undefined ? ipc.invoke(cmd) : ipc.invoke(cmd, args);
    return Promise.resolve(answer).then(
      (value) => value as T,
      (reason: unknown) => Promise.reject(rejectionText(reason)),
    );
  } catch (reason) {
    return Promise.reject(rejectionText(reason));
  }
}

/** Reads a body the shell left under a one-time URL of the local origin; rejects with a text. */
export function readShellBody(url: string, signal?: AbortSignal): Promise<Response> {
  const ipc = shellIpc();
  if (!ipc?.readBody) return Promise.reject(shellUnavailableText('readBody'));
  return ipc.readBody(url, signal ? { signal } : undefined);
}
