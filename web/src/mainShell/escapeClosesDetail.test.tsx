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
const rowOf = (title: string) =>
  screen.getAllByTestId('task-row').find((row) => row.textContent?.includes(title))!;

async function openDetail(user: ReturnType<typeof userEvent.setup>, title: string) {
  await user.click(within(rowOf(title)).getByText(title));
  await waitFor(() => expect(details()).not.toBeNull());
}

// 1280: the detail is a column beside the list; 700: it lies over the list.
describe.each([
  ['as a column', 1280],
  ['over the list', 700],
])('Escape and the task detail %s', (_name, width) => {
  it('closes the detail and puts the focus on its row in the list', async () => {
    const user = userEvent.setup();
    renderShell(width);
    await openDetail(user, 'Book the band');
    await user.keyboard('{Escape}');
    expect(details()).toBeNull();
    await waitFor(() => expect(rowOf('Book the band')).toHaveFocus());
    // The list's own keys work from there.
    await user.keyboard('{Escape}');
    expect(details()).toBeNull();
  });

  it('leaves the detail open while a field has Escape', async () => {
    const user = userEvent.setup();
    renderShell(width);
    await openDetail(user, 'Call the venue');
    const field = within(details()!).getAllByRole('textbox')[0]!;
    await user.click(field);
    await user.keyboard('{Escape}');
    expect(details()).not.toBeNull();
    // Out of the field, the next Escape closes it.
    field.blur();
    await user.keyboard('{Escape}');
    expect(details()).toBeNull();
  });
});

it("a row's menu takes the first Escape, the detail the second", async () => {
  const user = userEvent.setup();
  renderShell(1280);
  await openDetail(user, 'Call the venue');
  await user.click(within(rowOf('Book the band')).getByRole('button', { name: 'Task actions' }));
  expect(screen.getByRole('menu')).toBeInTheDocument();
  await user.keyboard('{Escape}');
  expect(screen.queryByRole('menu')).toBeNull();
  expect(details()).not.toBeNull();
  await user.keyboard('{Escape}');
  expect(details()).toBeNull();
});
