import { invoke } from '../shell/core';

/** Hides the quick-add window. A refusal is left to the page's error capture. */
export function hideQuickAdd(): Promise<void> {
  return invoke<void>('hide_quick_add');
}
