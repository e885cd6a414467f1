import { describe, expect, it } from 'vitest';
import {
  hotkeyNote,
  hourLabel,
  pollChoices,
  quietHoursNote,
  shortcutGroups,
  shortcutGroupsFor,
  startupHint,
} from './settingsText';
import { platformTextsFor } from '../bridge/platformTexts';

describe('hourLabel', () => {
  it.each([
    [0, '12:00 AM'],
    [1, '1:00 AM'],
    [9, '9:00 AM'],
    [11, '11:00 AM'],
    [12, '12:00 PM'],
    [13, '1:00 PM'],
    [23, '11:00 PM'],
  ])('%i reads %s', (hour, text) => expect(hourLabel(hour)).toBe(text));
});

describe('pollChoices', () => {
  it('offers four intervals with seconds below a minute and singular one minute', () => {
    expect(pollChoices).toEqual([
      { value: 30, label: '30 seconds' },
      { value: 60, label: '1 minute' },
      { value: 120, label: '2 minutes' },
      { value: 300, label: '5 minutes' },
    ]);
  });
});

const facts = {
  platform: 'linux',
  packaged: false,
  appIdentifier: 'example.veltora.tasks',
  storeProductId: '9NVELTORATSK',
} as const;
const windows = platformTextsFor({ ...facts, platform: 'windows' });
const linux = platformTextsFor(facts);

describe('screen texts', () => {
  it.each([
    [
      'windows',
      windows,
      'Start Veltora Tasks in the tray when you sign in to Windows.',
      'Turned off in Windows Task Manager, on the Startup apps tab. Turn it back on there.',
    ],
    [
      'linux',
      linux,
      'Start Veltora Tasks in the tray when you log in.',
      "Turned off in your desktop's startup settings. Turn it back on there.",
    ],
  ])('the start-at-login hint follows the lock and the state (%s)', (_name, texts, normal, off) => {
    expect(startupHint(null, texts)).toBe(normal);
    expect(startupHint({ enabled: true, locked: false, mechanism: 'login-item' }, texts)).toBe(
      normal,
    );
    expect(startupHint({ enabled: false, locked: true, mechanism: 'startup-task' }, texts)).toBe(
      off,
    );
    expect(startupHint({ enabled: true, locked: true, mechanism: 'startup-task' }, texts)).toBe(
      'Turned on by your organization. This cannot be changed here.',
    );
  });

  it.each([
    [
      'windows',
      windows,
      'Global hotkey: Ctrl+Shift+Space. Press Win+H in the box to dictate.',
      'Global hotkey (Ctrl+Shift+Space) is in use by another app, so it will not open quick add. ' +
        'Use the tray menu\u2019s \u201cQuick add\u201d instead. Press Win+H in the box to dictate.',
    ],
    [
      'linux: no dictation',
      linux,
      'Global hotkey: Ctrl+Shift+Space.',
      'Global hotkey (Ctrl+Shift+Space) is in use by another app, so it will not open quick add. ' +
        'Use the tray menu\u2019s \u201cQuick add\u201d instead.',
    ],
  ])(
    'the hotkey note warns with typographic quotes when the hotkey is taken (%s)',
    (_n, t, ok, taken) => {
      expect(hotkeyNote(null, t)).toBe(ok);
      expect(hotkeyNote('Ctrl+Shift+Space', t)).toBe(taken);
    },
  );

  it('this build uses the Linux forms', () => {
    expect(startupHint(null)).toBe('Start Veltora Tasks in the tray when you log in.');
    expect(hotkeyNote(null)).toBe('Global hotkey: Ctrl+Shift+Space.');
    expect(shortcutGroups).toEqual(shortcutGroupsFor(linux));
  });

  it('quiet hours have a note only when the hours differ', () => {
    expect(quietHoursNote(22, 8)).toBe(
      'Notifications are suppressed between 10:00 PM and 8:00 AM.',
    );
    expect(quietHoursNote(7, 7)).toBeNull();
  });

  it('the shortcut list has its four groups in order, keys as separate caps', () => {
    const groups = shortcutGroupsFor(windows);
    expect(groups.map((g) => [g.title, g.rows.length])).toEqual([
      ['Anywhere', 4],
      ['Task list', 5],
      ['AI', 2],
      ['Adding and writing', 4],
    ]);
    expect(groups[0]!.rows[0]).toEqual({
      keys: ['Ctrl', 'Shift', 'Space'],
      label: 'Quick-add a task, even when the app is in the tray',
    });
    expect(groups[3]!.rows[3]).toEqual({
      keys: ['Win', 'H'],
      label: "Dictate into any box, using Windows' own speech input",
    });
  });

  it('on Linux the shortcut list leaves the dictation row out', () => {
    const adding = shortcutGroupsFor(linux)[3]!;
    expect(adding.rows.map((r) => r.keys.join('+'))).toEqual(['Enter', 'Tab', 'Ctrl+Enter']);
  });
});
