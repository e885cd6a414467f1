import { invoke } from './core';

/** Puts the text on the system clipboard; resolves once it is there. */
export async function writeText(text: string): Promise<void> {
  await invoke('clipboard.write_text', { text });
}

/**
 * Emitted by the shell to a window's page after the user pressed the paste keys there while the
 * clipboard held an image: the image's bytes wait, once, at `url`.
 */
export const CLIPBOARD_IMAGE_EVENT = 'veltora://clipboard-image';

export interface ClipboardImage {
  url: string;
  mimeType: string;
  size: number;
}

/** The image of a clipboard-image event as a file without a name; rejects when it is gone. */
export async function clipboardImageFile(image: ClipboardImage): Promise<File> {
  const res = await fetch(image.url);
  if (!res.ok) throw new Error(`The pasted image could not be read (${res.status}).`);
  return new File([await res.arrayBuffer()], '', {
    type: image.mimeType,
    lastModified: Date.now(),
  });
}
