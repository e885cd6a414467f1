import { invoke } from './core';

/**
 * Opens the URL in the user's default browser (or the scheme's registered handler). The shell's
 * URL scope decides which URLs may be opened; a refusal rejects with its text.
 */
export async function openUrl(url: string): Promise<void> {
  await invoke('opener.open_url', { url });
}
