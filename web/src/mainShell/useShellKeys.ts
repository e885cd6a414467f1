import { useEffect } from 'react';
import { paletteAllowed, type NavState, type Screen } from './navigation';
import type { ShellDispatch } from './useShellNav';

/** Whether a key event comes from a place that takes typed text. */
function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** The main window's own keys: "?" opens the shortcuts overlay, Ctrl+K toggles the palette. */
export function useShellKeys(nav: NavState, screen: Screen, dispatch: ShellDispatch): void {
  const canTogglePalette = screen === 'shell' && paletteAllowed(nav);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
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
  }, [screen, canTogglePalette, dispatch]);
}
