// Images the user pastes that the web view itself does not hand to the page: the shell reads
// them after the paste keys and sends them here.

import { CLIPBOARD_IMAGE_EVENT, clipboardImageFile, type ClipboardImage } from '../shell/clipboard';
import { listen, scopedUnlisten } from '../shell/event';

export { clipboardImageFile, type ClipboardImage };

/** Calls `handler` with each image the shell reads after a paste; returns the unsubscribe. */
export function onClipboardImage(handler: (image: ClipboardImage) => void): () => void {
  let pending;
  try {
    pending = listen<ClipboardImage>(CLIPBOARD_IMAGE_EVENT, (event) => handler(event.payload));
  } catch {
    // Outside the shell nothing is ever sent.
    return () => undefined;
  }
  return scopedUnlisten(pending);
}
