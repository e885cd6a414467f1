import { fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from './tabViews';
import { renderMainShell } from './testSupport';

// The views in their own chunks render at once, as in a running shell after its first moments.
beforeAll(() => preloadViews());

let events: string[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail.event);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

/** The shell with one loaded task; every request to the service stays unanswered. */
function renderShell(onSignOut: (orgId: string) => Promise<void> = () => Promise.resolve()) {
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), [
    makeTask({ id: 'tv', title: 'Call the venue', projectName: 'Operations' }),
  ]);
  return renderMainShell(queryClient, onSignOut);
}

/** Presses a key on the target; answers whether the default was prevented. */
const press = (target: Element | Window, init: KeyboardEventInit) =>
  !fireEvent.keyDown(target, init);

describe('MainShell keyboard rules', () => {
  it('"?" opens the shortcut list from the page but types into a field', async () => {
    renderShell();
    expect(press(document.body, { key: '?' })).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).not.toBeInTheDocument();

    press(document.body, { key: 'k', ctrlKey: true });
    const box = screen.getByRole('combobox', { name: 'Command palette search' });
    expect(press(box, { key: '?' })).toBe(false);
    await userEvent.type(box, '?');
    expect(box).toHaveValue('?');
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).not.toBeInTheDocument();
    // With a modifier it is not the shortcut.
    expect(press(document.body, { key: '?', altKey: true })).toBe(false);
  });

  it('Ctrl+K toggles the palette and does nothing but prevent the default over a task', async () => {
    renderShell();
    expect(press(document.body, { key: 'k', ctrlKey: true })).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
    expect(events).toEqual(['command_palette_opened']);
    expect(press(document.body, { key: 'K', metaKey: true })).toBe(true);
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).not.toBeInTheDocument();

    press(document.body, { key: 'k', ctrlKey: true });
    const box = screen.getByRole('combobox', { name: 'Command palette search' });
    await userEvent.type(box, 'venue');
    fireEvent.keyDown(box, { key: 'Enter' });
    const details = screen.getByRole('complementary', { name: 'Details' });
    expect(within(details).getByText('Call the venue')).toBeInTheDocument();
    expect(events).toEqual([
      'command_palette_opened',
      'command_palette_opened',
      'task_detail_opened',
    ]);

    expect(press(document.body, { key: 'k', ctrlKey: true })).toBe(true);
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).not.toBeInTheDocument();
  });

  it('Ctrl+K over Settings is swallowed, and the palette opens again once it closes', async () => {
    renderShell();
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(press(document.body, { key: 'k', ctrlKey: true })).toBe(true);
    expect(screen.queryByRole('dialog', { name: 'Command palette' })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    press(document.body, { key: 'k', ctrlKey: true });
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
  });

  it('arriving at the inbox is tracked once', async () => {
    renderShell();
    const nav = screen.getByRole('navigation', { name: 'Navigation' });
    await userEvent.click(within(nav).getByRole('button', { name: 'Inbox' }));
    await userEvent.click(within(nav).getByRole('button', { name: 'Inbox' }));
    expect(screen.getByRole('heading', { name: 'Inbox' })).toBeInTheDocument();
    // The inbox never answered: its header claims nothing.
    expect(screen.queryByText('All read')).not.toBeInTheDocument();
    expect(events).toEqual(['inbox_opened']);
  });
});

describe('MainShell sign-out', () => {
  it('signs out the token organisation and says so when that fails', async () => {
    const asked: string[] = [];
    renderShell((orgId) => {
      asked.push(orgId);
      return Promise.reject(new Error('The session store is locked.'));
    });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(asked).toEqual(['org_1']);
    expect(await screen.findByRole('alert')).not.toBeEmptyDOMElement();
  });
});
