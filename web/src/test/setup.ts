import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { restoreTimeZone } from './clock';
import { uninstallFakeShell } from './fakeShell';

afterEach(() => {
  vi.useRealTimers();
  restoreTimeZone();
  // A few files (build checks) run in Node without a DOM.
  if (typeof document === 'undefined') return;
  cleanup();
  document.body.innerHTML = '';
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  localStorage.clear();
  uninstallFakeShell();
});
