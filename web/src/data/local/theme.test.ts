import { afterEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_KEY } from './settings';
import {
  applySavedTheme,
  applyTheme,
  prefersDarkScheme,
  resolveTheme,
  setDocumentTheme,
} from './theme';

// A system appearance the test can switch.
function fakeSystem(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    listeners,
    change(next: boolean) {
      query.matches = next;
      for (const l of listeners) l({ matches: next } as MediaQueryListEvent);
    },
  };
}

const root = () => document.documentElement;
const isDark = () => root().classList.contains('dark');

afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('resolveTheme', () => {
  it.each([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['sepia', false, 'light'],
    [undefined, true, 'dark'],
  ])('%s with a dark system %s is %s', (choice, systemDark, expected) => {
    expect(resolveTheme(choice, systemDark)).toBe(expected);
  });
});

describe('the document theme', () => {
  it('switches the class and the colour scheme', () => {
    setDocumentTheme('dark');
    expect([isDark(), root().style.colorScheme]).toEqual([true, 'dark']);
    setDocumentTheme('light');
    expect([isDark(), root().style.colorScheme]).toEqual([false, 'light']);
  });

  it('reads the system preference only where media queries exist', () => {
    expect(prefersDarkScheme()).toBe(false);
    fakeSystem(true);
    expect(prefersDarkScheme()).toBe(true);
  });

  it.each([
    ['the saved choice', { theme: 'dark' }, false, true],
    ['the system for "system"', { theme: 'system' }, true, true],
    ['the system when nothing is saved', null, true, true],
    ['light over a dark system', { theme: 'light' }, true, false],
  ])('applies %s at load', (_name, saved, systemDark, dark) => {
    fakeSystem(systemDark);
    if (saved) localStorage.setItem(SETTINGS_KEY, JSON.stringify(saved));
    applySavedTheme();
    expect(isDark()).toBe(dark);
  });

  it('falls back to the system appearance when the settings cannot be used', () => {
    fakeSystem(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    applySavedTheme();
    expect(isDark()).toBe(true);
  });
});

describe('applyTheme', () => {
  it('follows the system for "system" until stopped', () => {
    const system = fakeSystem(false);
    const stop = applyTheme('system');
    expect(isDark()).toBe(false);
    system.change(true);
    expect(isDark()).toBe(true);
    stop();
    system.change(false);
    expect(isDark()).toBe(true);
    expect(system.listeners.size).toBe(0);
  });

  it('ignores the system for a fixed choice', () => {
    const system = fakeSystem(true);
    const stop = applyTheme('light');
    expect(isDark()).toBe(false);
    expect(system.listeners.size).toBe(0);
    stop();
  });

  it('works where media queries do not exist', () => {
    expect(() => applyTheme('system')()).not.toThrow();
    expect(isDark()).toBe(false);
  });
});
