// The shell's loopback listener that receives the browser's sign-in redirect.

import { invoke } from '../shell/core';

/** What the shell's `start_oauth_listener` answers. */
export interface ListenerInfo {
  redirectUri: string;
  port: number;
}

/** Starts the listener; null when the shell could not start one. */
export async function startOAuthListener(): Promise<ListenerInfo | null> {
  return (await invoke<ListenerInfo | null>('start_oauth_listener')) ?? null;
}

/** Waits for the redirect and answers its URL; rejects with the shell's text on failure. */
export function awaitOAuthRedirect(): Promise<string> {
  return invoke<string>('await_oauth_redirect');
}

export async function cancelOAuthListener(): Promise<void> {
  await invoke('cancel_oauth_listener');
}
