import type { QueryClient } from '@tanstack/react-query';
import { screen, waitFor, within } from '@testing-library/react';
import type userEvent from '@testing-library/user-event';
import { expect } from 'vitest';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { renderInWindow, testQueryClient } from '../test/render';
import { signedInToken } from '../test/tokens';
import { MainShell } from './MainShell';

/**
 * The signed-in main shell over `queryClient`'s data, with the fake shell the test installed
 * itself; `onSignOut` sees the organisation signed out of.
 */
export function renderMainShell(
  queryClient: QueryClient,
  onSignOut: (orgId: string) => Promise<void> = () => Promise.resolve(),
) {
  return renderInWindow(
    <MainShell
      token={signedInToken()}
      onSignOut={onSignOut}
      onAuthFailure={() => Promise.resolve()}
    />,
    { shell: false, queryClient },
  );
}

/** The window's width for the shell's layout; `restoreWidth` (after each test) puts it back. */
const initialWidth = window.innerWidth;
export function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
}
export const restoreWidth = () => setWidth(initialWidth);

/** The shell at `width` with two loaded tasks; every request to the service stays unanswered. */
export function renderShellWithTwoTasks(width: number) {
  setWidth(width);
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), [
    makeTask({ id: 'tv', title: 'Call the venue', projectName: 'Operations' }),
    makeTask({ id: 'tb', title: 'Book the band', projectName: 'Operations' }),
  ]);
  return renderMainShell(queryClient);
}

export const detailsPane = () => screen.queryByRole('complementary', { name: 'Details' });
export const taskRowOf = (title: string) =>
  screen.getAllByTestId('task-row').find((row) => row.textContent?.includes(title))!;

/** Opens a task's detail by a click on its row's title. */
export async function openDetailOf(user: ReturnType<typeof userEvent.setup>, title: string) {
  await user.click(within(taskRowOf(title)).getByText(title));
  await waitFor(() => expect(detailsPane()).not.toBeNull());
}
