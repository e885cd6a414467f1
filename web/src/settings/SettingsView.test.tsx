import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StartupState } from '../bridge/types';
import { resetUpdaterAvailability } from '../bridge/updates';
import type { Project } from '../data/taskModel';
import { fakeShell, installFakeShell, type FakeShellOptions } from '../test/fakeShell';
import { renderInWindow } from '../test/render';
import { loadSettings, saveSettings, type Settings } from '../data/local/settings';
import { SettingsView, type SettingsViewProps } from './SettingsView';

beforeEach(() => resetUpdaterAvailability());

const project = (id: string, name: string, status = 'ACTIVE') => ({ id, name, status }) as Project;

/** The screen as the main window hosts it: the record in state, every patch saved. */
function Host(props: Partial<SettingsViewProps> & { onPatch?: (p: Partial<Settings>) => void }) {
  const [settings, setSettings] = useState(loadSettings);
  const { onPatch, ...rest } = props;
  return (
    <SettingsView
      settings={settings}
      projects={[]}
      onChange={(patch) => {
        onPatch?.(patch);
        setSettings(saveSettings(patch));
      }}
      onClose={() => undefined}
      defaultProjectId={null}
      onDefaultProjectChange={() => undefined}
      {...rest}
    />
  );
}

function renderView(
  shell: FakeShellOptions = {},
  props: Partial<SettingsViewProps> & { onPatch?: (p: Partial<Settings>) => void } = {},
) {
  return renderInWindow(<Host {...props} />, { shell, queryClient: null });
}

const startupSwitch = () => screen.getByRole('switch', { name: 'Launch at startup' });
const appSection = () => screen.getByRole('region', { name: 'App' });

describe('Launch at startup', () => {
  it('a task turned off in the system: disabled, startup-settings hint, stored copy saved as off', async () => {
    saveSettings({ launchAtStartup: true });
    const patches: Partial<Settings>[] = [];
    renderView(
      { startup: { enabled: false, locked: true, mechanism: 'startup-task' } },
      { onPatch: (p) => patches.push(p) },
    );
    await waitFor(() => expect(startupSwitch()).toBeDisabled());
    expect(startupSwitch()).toHaveAttribute('aria-checked', 'false');
    expect(
      within(appSection()).getByText(
        "Turned off in your desktop's startup settings. Turn it back on there.",
      ),
    ).toBeInTheDocument();
    expect(patches).toEqual([{ launchAtStartup: false }]);
    expect(loadSettings().launchAtStartup).toBe(false);
  });

  it('enabled by policy reads on, locked, with the organization hint', async () => {
    renderView({ startup: { enabled: true, locked: true, mechanism: 'startup-task' } });
    await waitFor(() => expect(startupSwitch()).toHaveAttribute('aria-checked', 'true'));
    expect(startupSwitch()).toBeDisabled();
    expect(
      screen.getByText('Turned on by your organization. This cannot be changed here.'),
    ).toBeInTheDocument();
  });

  it('before the answer shows the stored copy, usable; an answer after closing is dropped', async () => {
    saveSettings({ launchAtStartup: true });
    installFakeShell();
    let release: (s: StartupState) => void = () => undefined;
    fakeShell().answer('get_startup_state', () => new Promise((r) => (release = r)));
    const patches: Partial<Settings>[] = [];
    const view = renderInWindow(<Host onPatch={(p) => patches.push(p)} />, {
      shell: false,
      queryClient: null,
    });
    await waitFor(() => expect(fakeShell().callsOf('get_startup_state')).toHaveLength(1));
    expect(startupSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(startupSwitch()).toBeEnabled();
    expect(
      screen.getByText('Start Veltora Tasks in the tray when you log in.'),
    ).toBeInTheDocument();
    view.unmount();
    release({ enabled: false, locked: false, mechanism: 'login-item' });
    await act(() => Promise.resolve());
    expect(patches).toEqual([]);
    expect(loadSettings().launchAtStartup).toBe(true);
  });

  it('a failed read keeps the stored copy', async () => {
    saveSettings({ launchAtStartup: true });
    const patches: Partial<Settings>[] = [];
    renderView(
      { answers: { get_startup_state: { error: 'Could not read the login item: boom' } } },
      { onPatch: (p) => patches.push(p) },
    );
    await waitFor(() => expect(fakeShell().callsOf('get_startup_state')).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(startupSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(startupSwitch()).toBeEnabled();
    expect(patches).toEqual([]);
  });

  it('a click asks for the opposite, is busy meanwhile, and saves the answer', async () => {
    renderView({ startup: { enabled: false, locked: false, mechanism: 'login-item' } });
    await waitFor(() => expect(fakeShell().callsOf('get_startup_state')).toHaveLength(1));
    let answer: (s: StartupState) => void = () => undefined;
    fakeShell().answer('set_startup_enabled', () => new Promise((r) => (answer = r)));
    await userEvent.click(startupSwitch());
    expect(fakeShell().callsOf('set_startup_enabled')[0]?.args).toEqual({ enabled: true });
    expect(startupSwitch()).toBeDisabled();
    act(() => answer({ enabled: true, locked: false, mechanism: 'login-item' }));
    await waitFor(() => expect(startupSwitch()).toBeEnabled());
    expect(startupSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(loadSettings().launchAtStartup).toBe(true);
  });

  it('a refused change leaves the switch where it was, without a message', async () => {
    renderView({
      answers: { set_startup_enabled: { error: 'Could not change the login item: read-only' } },
    });
    await waitFor(() => expect(fakeShell().callsOf('get_startup_state')).toHaveLength(1));
    await userEvent.click(startupSwitch());
    await waitFor(() => expect(startupSwitch()).toBeEnabled());
    expect(startupSwitch()).toHaveAttribute('aria-checked', 'false');
    expect(screen.queryByText(/read-only/)).not.toBeInTheDocument();
    expect(loadSettings().launchAtStartup).toBe(false);
  });
});

describe('the other settings', () => {
  it('quiet hours show their note only while the hours differ, and save numbers', async () => {
    renderView();
    const note = 'Notifications are suppressed between 10:00 PM and 8:00 AM.';
    expect(screen.getByText(note)).toBeInTheDocument();
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Quiet hours end' }),
      '10:00 PM',
    );
    expect(loadSettings().quietHoursEnd).toBe(22);
    expect(screen.queryByText(/Notifications are suppressed/)).not.toBeInTheDocument();
  });

  it('"Remind at" appears with the daily reminder', async () => {
    renderView();
    expect(screen.queryByRole('combobox', { name: 'Remind at' })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('switch', { name: 'Daily reminder' }));
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Remind at' }), '7:00 AM');
    expect(loadSettings()).toMatchObject({ remindersEnabled: true, reminderHour: 7 });
  });

  it('refresh interval, agent alerts and theme save at once', async () => {
    renderView();
    await userEvent.selectOptions(
      screen.getByRole('combobox', { name: 'Refresh every' }),
      '2 minutes',
    );
    await userEvent.click(screen.getByRole('switch', { name: 'Tell me when an agent is blocked' }));
    expect(screen.getByRole('button', { name: 'System' })).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(screen.getByRole('button', { name: 'Dark' })).toHaveAttribute('aria-pressed', 'true');
    expect(loadSettings()).toMatchObject({
      pollSeconds: 120,
      agentAlertsEnabled: false,
      theme: 'dark',
    });
  });

  it('the default project is picked from live projects, recent first, in a menu over the page', async () => {
    saveSettings({ recentProjectIds: ['p2'] });
    const chosen: (string | null)[] = [];
    renderView(
      {},
      {
        projects: [
          project('p1', 'Alpha'),
          project('p2', 'Beta'),
          project('p3', 'Gone', 'CANCELLED'),
        ],
        defaultProjectId: null,
        onDefaultProjectChange: (id) => chosen.push(id),
      },
    );
    const trigger = screen.getByRole('button', { name: 'Default project' });
    expect(trigger).toHaveTextContent('First project');
    await userEvent.click(trigger);
    const list = screen.getByRole('listbox', { name: 'Default project' });
    // The menu hangs over the page, outside the scrolling settings screen.
    expect(list.closest('[data-view="settings"]')).toBeNull();
    expect(
      within(list)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Beta', 'Alpha']);
    expect(within(list).getByText('Recent')).toBeInTheDocument();
    await userEvent.keyboard('{ArrowDown}{Enter}');
    expect(chosen).toEqual(['p1']);
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('a cancelled default project stays shown and selected', async () => {
    renderView(
      {},
      {
        projects: [project('p1', 'Alpha'), project('p3', 'Gone', 'CANCELLED')],
        defaultProjectId: 'p3',
      },
    );
    const trigger = screen.getByRole('button', { name: 'Default project' });
    expect(trigger).toHaveTextContent('Gone');
    await userEvent.click(trigger);
    const selected = within(screen.getByRole('listbox', { name: 'Default project' })).getByRole(
      'option',
      { selected: true },
    );
    expect(selected).toHaveTextContent('Gone');
  });

  it('a taken hotkey turns the note into the warning', () => {
    renderView({}, { hotkeyUnavailable: 'Ctrl+Shift+Space' });
    expect(
      screen.getByText(/Global hotkey \(Ctrl\+Shift\+Space\) is in use by another app/),
    ).toBeInTheDocument();
  });

  it('the version, the feedback and AI-report rows', async () => {
    const onSendFeedback = vi.fn();
    const onReportAiContent = vi.fn();
    renderView({ version: '1.4.2' }, { onSendFeedback, onReportAiContent });
    expect(await screen.findByText('Version 1.4.2')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await userEvent.click(screen.getByRole('button', { name: 'Report AI content' }));
    expect(onSendFeedback).toHaveBeenCalledOnce();
    expect(onReportAiContent).toHaveBeenCalledOnce();
  });

  it('without the callbacks the rows are absent, and a failed version read shows no hint', async () => {
    renderView({ answers: { 'app.version': { error: 'no version' } } });
    await waitFor(() => expect(fakeShell().callsOf('app.version')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: 'Send feedback' })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Report AI content' })).not.toBeInTheDocument();
    expect(screen.queryByText(/^Version /)).not.toBeInTheDocument();
  });
});

describe('notifications', () => {
  it('shows the permission and sends a test toast', async () => {
    renderView({ notificationsGranted: true });
    const status = screen.getByTestId('permission-status');
    await waitFor(() => expect(status).toHaveTextContent('Allowed'));
    await userEvent.click(screen.getByRole('button', { name: 'Send a test notification' }));
    expect(
      await screen.findByText(/^Sent\. If nothing appeared, your system is suppressing it: /),
    ).toBeInTheDocument();
    expect(fakeShell().state.toasts).toEqual([
      {
        title: 'Veltora Tasks',
        body: 'Test notification. If you can see this, notifications are working.',
        extra: null,
      },
    ]);
    expect(screen.getByRole('button', { name: 'Send a test notification' })).toBeEnabled();
    expect(fakeShell().callsOf('notification.is_permission_granted').length).toBeGreaterThan(1);
  });

  it('a failed permission read shows Unavailable with its hint; a failed toast says why', async () => {
    renderView({
      answers: {
        'notification.is_permission_granted': { error: 'no daemon' },
      },
    });
    await waitFor(() =>
      expect(screen.getByTestId('permission-status')).toHaveTextContent('Unavailable'),
    );
    expect(screen.getByText('This build cannot show notifications.')).toBeInTheDocument();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await userEvent.click(screen.getByRole('button', { name: 'Send a test notification' }));
    expect(
      await screen.findByText('This build could not show a notification: no daemon'),
    ).toBeInTheDocument();
  });
});
