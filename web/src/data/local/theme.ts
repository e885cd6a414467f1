import { loadSettings, type ThemeChoice } from './settings';

export type ResolvedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(choice: unknown, systemPrefersDark: boolean): ResolvedTheme {
  if (choice === 'light') return 'light';
  if (choice === 'dark') return 'dark';
  return systemPrefersDark ? 'dark' : 'light';
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(DARK_QUERY)
      : null;
  } catch {
    return null;
  }
}

export function prefersDarkScheme(): boolean {
  return darkQuery()?.matches ?? false;
}

/** Puts the page into the light or dark appearance, including the browser's own controls. */
export function setDocumentTheme(theme: ResolvedTheme): void {
  const root = document.documentElement;
  root.classList.toggle('dark', theme === 'dark');
  root.style.colorScheme = theme;
}

export function applyThemeChoice(choice: unknown): void {
  setDocumentTheme(resolveTheme(choice, prefersDarkScheme()));
}

/** Applies the stored theme; runs once at load, before anything renders. */
export function applySavedTheme(): void {
  try {
    applyThemeChoice(loadSettings().theme);
  } catch {
    setDocumentTheme(prefersDarkScheme() ? 'dark' : 'light');
  }
}

/**
 * Applies the choice; for "system" also follows the system's appearance until the returned
 * function is called.
 */
export function applyTheme(choice: ThemeChoice): () => void {
  applyThemeChoice(choice);
  const query = choice === 'system' ? darkQuery() : null;
  if (!query) return () => undefined;
  const onChange = (event: MediaQueryListEvent) =>
    setDocumentTheme(event.matches ? 'dark' : 'light');
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
