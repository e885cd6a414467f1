import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fakeShell } from '../test/fakeShell';
import { preloadViews } from './tabViews';
import { detailsPane, openDetailOf, renderShellWithTwoTasks, restoreWidth } from './testSupport';

beforeAll(() => preloadViews());

afterEach(restoreWidth);

const addBox = () => screen.getByPlaceholderText('Add a task, then press Enter');
const created = () =>
  fakeShell()
    .callsOf('http.request')
    .filter((c) => c.args.method === 'POST' && String(c.args.url).endsWith('/tasks'));

describe('"/" with a task open in the detail', () => {
  it('does nothing where the detail lies over the list: nothing is typed into the hidden box', async () => {
    const user = userEvent.setup();
    renderShellWithTwoTasks(700);
    await openDetailOf(user, 'Book the band');
    await user.keyboard('/');
    expect(addBox()).not.toHaveFocus();
    await user.keyboard('ghost{Enter}');
    expect(addBox()).toHaveValue('');
    expect(created()).toEqual([]);
    // The detail stays as it was; closing it makes the box reachable again.
    expect(detailsPane()).not.toBeNull();
    await user.keyboard('{Escape}');
    expect(detailsPane()).toBeNull();
    await user.keyboard('/');
    expect(addBox()).toHaveFocus();
  });

  it('focuses the box where the detail is a column beside the list', async () => {
    const user = userEvent.setup();
    renderShellWithTwoTasks(1280);
    await openDetailOf(user, 'Book the band');
    await user.keyboard('/');
    expect(addBox()).toHaveFocus();
    expect(detailsPane()).not.toBeNull();
  });
});

it('"/" leaves the box alone while a dialog lies over the list', async () => {
  const user = userEvent.setup();
  renderShellWithTwoTasks(1280);
  await user.keyboard('?');
  expect(await screen.findByRole('dialog', { name: 'Keyboard shortcuts' })).toBeInTheDocument();
  await user.keyboard('/');
  expect(addBox()).not.toHaveFocus();
});
