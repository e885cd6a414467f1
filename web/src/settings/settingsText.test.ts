import { describe, expect, it } from 'vitest';
import {
  hotkeyNote,
  hourLabel,
  pollChoices,
  quietHoursNote,
  shortcutGroups,
  startupHint,
} from './settingsText';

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

describe('screen texts', () => {
  it('the start-at-login hint follows the lock and the state', () => {
    const normal = 'Start Veltora Tasks in the tray when you sign in to Windows.';
    expect(startupHint(null)).toBe(normal);
    expect(startupHint({ enabled: true, locked: false, mechanism: 'login-item' })).toBe(normal);
    expect(startupHint({ enabled: false, locked: true, mechanism: 'startup-task' })).toBe(
      'Turned off in Windows Task Manager, on the Startup apps tab. Turn it back on there.',
    );
    expect(startupHint({ enabled: true, locked: true, mechanism: 'startup-task' })).toBe(
      'Turned on by your organization. This cannot be changed here.',
    );
  });

  it('the hotkey note warns with typographic quotes when the hotkey is taken', () => {
    expect(hotkeyNote(null)).toBe(
      'Global hotkey: Ctrl+Shift+Space. Press Win+H in the box to dictate.',
    );
    expect(hotkeyNote('Ctrl+Shift+Space')).toBe(
      'Global hotkey (Ctrl+Shift+Space) is in use by another app, so it will not open quick add. ' +
        'Use the tray menu\u2019s \u201cQuick add\u201d instead. Press Win+H in the box to dictate.',
    );
  });

  it('quiet hours have a note only when the hours differ', () => {
    expect(quietHoursNote(22, 8)).toBe(
      'Notifications are suppressed between 10:00 PM and 8:00 AM.',
    );
    expect(quietHoursNote(7, 7)).toBeNull();
  });

  it('the shortcut list has its four groups in order, keys as separate caps', () => {
    expect(shortcutGroups.map((g) => [g.title, g.rows.length])).toEqual([
      ['Anywhere', 4],
      ['Task list', 5],
      ['AI', 2],
      ['Adding and writing', 4],
    ]);
    expect(shortcutGroups[0]!.rows[0]).toEqual({
      keys: ['Ctrl', 'Shift', 'Space'],
      label: 'Quick-add a task, even when the app is in the tray',
    });
    expect(shortcutGroups[3]!.rows[3]).toEqual({
      keys: ['Win', 'H'],
      label: "Dictate into any box, using Windows' own speech input",
    });
  });
});
