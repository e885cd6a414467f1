import { fireEvent, screen } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { beforeAll, describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { renderInWindow, testQueryClient } from '../test/render';
import { MainShell } from './MainShell';
import { preloadViews } from './tabViews';
import { signedInToken } from '../test/tokens';

beforeAll(() => preloadViews());

const token = signedInToken();

/**
 * Presses the keys in the commit that first shows the shell, before the browser paints: the
 * earliest moment a user could press them (a sibling after the shell runs its layout effects
 * after the shell's, and before any passive effect).
 */
function PressAtFirstCommit({ keys }: { keys: KeyboardEventInit[] }) {
  useLayoutEffect(() => {
    for (const init of keys) fireEvent.keyDown(document.body, init);
  }, [keys]);
  return null;
}

function showShellAndPress(keys: KeyboardEventInit[]) {
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  renderInWindow(
    <>
      <MainShell
        token={token}
        onSignOut={() => Promise.resolve()}
        onAuthFailure={() => Promise.resolve()}
      />
      <PressAtFirstCommit keys={keys} />
    </>,
    { shell: false, queryClient: testQueryClient() },
  );
}

describe('the shell keys work from the moment the shell shows', () => {
  it.each([
    ['Ctrl+K opens the command palette', { key: 'k', ctrlKey: true }, 'Command palette'],
    ['"?" opens the shortcut list', { key: '?' }, 'Keyboard shortcuts'],
  ])('%s', async (_, init, dialog) => {
    showShellAndPress([init]);
    expect(await screen.findByRole('dialog', { name: dialog })).toBeInTheDocument();
  });
});
