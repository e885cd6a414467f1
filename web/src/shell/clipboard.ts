import { invoke } from './core';

/** Puts the text on the system clipboard; resolves once it is there. */
export async function writeText(text: string): Promise<void> {
  await invoke('clipboard.write_text', { text });
}
