import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { uninstallFakeShell } from './fakeShell';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
  uninstallFakeShell();
});
