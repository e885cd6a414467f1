import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { preloadViews } from './tabViews';
import {
  detailsPane,
  openDetailOf,
  renderShellWithTwoTasks,
  restoreWidth,
  taskRowOf,
} from './testSupport';

beforeAll(() => preloadViews());

afterEach(restoreWidth);

// 1280: the detail is a column beside the list; 700: it lies over the list.
describe.each([
  ['as a column', 1280],
  ['over the list', 700],
])('Escape and the task detail %s', (_name, width) => {
  it('closes the detail and puts the focus on its row in the list', async () => {
    const user = userEvent.setup();
    renderShellWithTwoTasks(width);
    await openDetailOf(user, 'Book the band');
    await user.keyboard('{Escape}');
    expect(detailsPane()).toBeNull();
    await waitFor(() => expect(taskRowOf('Book the band')).toHaveFocus());
    // The list's own keys work from there.
    await user.keyboard('{Escape}');
    expect(detailsPane()).toBeNull();
  });

  it('leaves the detail open while a field has Escape', async () => {
    const user = userEvent.setup();
    renderShellWithTwoTasks(width);
    await openDetailOf(user, 'Call the venue');
    const field = within(detailsPane()!).getAllByRole('textbox')[0]!;
    await user.click(field);
    await user.keyboard('{Escape}');
    expect(detailsPane()).not.toBeNull();
    // Out of the field, the next Escape closes it.
    field.blur();
    await user.keyboard('{Escape}');
    expect(detailsPane()).toBeNull();
  });
});

it("a row's menu takes the first Escape, the detail the second", async () => {
  const user = userEvent.setup();
  renderShellWithTwoTasks(1280);
  await openDetailOf(user, 'Call the venue');
  await user.click(
    within(taskRowOf('Book the band')).getByRole('button', { name: 'Task actions' }),
  );
  expect(screen.getByRole('menu')).toBeInTheDocument();
  await user.keyboard('{Escape}');
  expect(screen.queryByRole('menu')).toBeNull();
  expect(detailsPane()).not.toBeNull();
  await user.keyboard('{Escape}');
  expect(detailsPane()).toBeNull();
});
