import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from './tabViews';
import { renderMainShell } from './testSupport';

beforeAll(() => preloadViews());

const initialWidth = window.innerWidth;
function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
}
afterEach(() => setWidth(initialWidth));

/** The shell at `width` with two loaded tasks; every request to the service stays unanswered. */
function renderShell(width: number) {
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

const details = () => screen.queryByRole('complementary', { name: 'Details' });
const addBox = () => screen.getByPlaceholderText('Add a task, then press Enter');
const created = () =>
  fakeShell()
    .callsOf('http.request')
    .filter((c) => c.args.method === 'POST' && String(c.args.url).endsWith('/tasks'));

async function openDetail(user: ReturnType<typeof userEvent.setup>, title: string) {
  const row = screen.getAllByTestId('task-row').find((r) => r.textContent?.includes(title))!;
  await user.click(within(row).getByText(title));
  await waitFor(() => expect(details()).not.toBeNull());
}

describe('"/" with a task open in the detail', () => {
  it('does nothing where the detail lies over the list: nothing is typed into the hidden box', async () => {
    const user = userEvent.setup();
    renderShell(700);
    await openDetail(user, 'Book the band');
    await user.keyboard('/');
    expect(addBox()).not.toHaveFocus();
    await user.keyboard('ghost{Enter}');
    expect(addBox()).toHaveValue('');
    expect(created()).toEqual([]);
    // The detail stays as it was; closing it makes the box reachable again.
    expect(details()).not.toBeNull();
    await user.keyboard('{Escape}');
    expect(details()).toBeNull();
    await user.keyboard('/');
    expect(addBox()).toHaveFocus();
  });

  it('focuses the box where the detail is a column beside the list', async () => {
    const user = userEvent.setup();
    renderShell(1280);
    await openDetail(user, 'Book the band');
    await user.keyboard('/');
    expect(addBox()).toHaveFocus();
    expect(details()).not.toBeNull();
  });
});

it('"/" leaves the box alone while a dialog lies over the list', async () => {
  const user = userEvent.setup();
  renderShell(1280);
  await user.keyboard('?');
  expect(await screen.findByRole('dialog', { name: 'Keyboard shortcuts' })).toBeInTheDocument();
  await user.keyboard('/');
  expect(addBox()).not.toHaveFocus();
});
