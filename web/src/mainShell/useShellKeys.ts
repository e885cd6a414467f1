// The main window's own keys, as the shortcuts overlay lists them: "?" opens the overlay and
// Ctrl+K (Cmd+K) toggles the command palette.

import { useLayoutEffect, useRef } from 'react';
import { paletteAllowed, type NavState, type Screen } from './navigation';
import type { ShellDispatch } from './useShellNav';

/** Whether a key event comes from a place that takes typed text. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/**
 * Listens for the shell's keys from the commit that first shows the shell. A layout effect, and
 * one listener for the shell's life: a passive effect runs only after the browser has painted and
 * may already have handled input, so a key pressed the moment the window showed would be lost.
 */
export function useShellKeys(nav: NavState, screen: Screen, dispatch: ShellDispatch): void {
  const canTogglePalette = screen === 'shell' && paletteAllowed(nav);
  const current = useRef({ screen, canTogglePalette, dispatch });
  useLayoutEffect(() => {
    current.current = { screen, canTogglePalette, dispatch };
  });
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { screen, canTogglePalette, dispatch } = current.current;
      if (e.key === '?' && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (screen !== 'shell' || isTypingTarget(e.target)) return;
        e.preventDefault();
        dispatch({ type: 'openShortcuts' });
        return;
      }
      if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        if (canTogglePalette) dispatch({ type: 'togglePalette' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
