import { shellIpc } from '../shell/core';

export type WindowLabel = 'main' | 'quickadd';

/**
 * The label of the window this page runs in, as the shell publishes it in the page's IPC
 * metadata. Anything unexpected (no shell, no metadata, a throwing accessor, an unknown label)
 * gives "main", so a broken page still shows the main window's screen.
 */
export function readWindowLabel(): WindowLabel {
  try {
    return shellIpc()?.metadata?.currentWindow?.label === 'quickadd' ? 'quickadd' : 'main';
  } catch {
    return 'main';
  }
}
