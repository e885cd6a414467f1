// Texts of the Settings screen that depend on the platform or are computed from a value. The
// desktop build always shows the Windows wording of keys and places.

import type { StartupState } from '../bridge/types';

export const modifierKey = 'Ctrl';
export const trayPlace = 'tray';
export const quickAddHotkeyText = 'Ctrl+Shift+Space';
export const dictationNote = 'Press Win+H in the box to dictate.';
/** The add box's short dictation hint. */
export const dictationHint = 'Win+H: dictate';
export const dictationKeys = ['Win', 'H'] as const;
export const dictationLabel = "Dictate into any box, using Windows' own speech input";
export const startupHintNormal = 'Start Veltora Tasks in the tray when you sign in to Windows.';
export const startupHintLockedOff =
  'Turned off in Windows Task Manager, on the Startup apps tab. Turn it back on there.';
export const startupHintLockedOn = 'Turned on by your organization. This cannot be changed here.';
export const themeNote = 'System follows your Windows light/dark setting.';
export const updatesNote = 'Updates are delivered through the Microsoft Store.';

/** "9:00 AM" for 9, "12:00 AM" for 0, "12:00 PM" for 12, "11:00 PM" for 23. */
export function hourLabel(hour: number): string {
  const h12 = hour % 12 === 0 ? 12 : hour % 12;
  return `${h12}:00 ${hour < 12 ? 'AM' : 'PM'}`;
}

export const hours: readonly number[] = Array.from({ length: 24 }, (_, h) => h);

function pollLabel(seconds: number): string {
  if (seconds < 60) return `${seconds} seconds`;
  const minutes = seconds / 60;
  return `${minutes} minute${minutes === 1 ? '' : 's'}`;
}

/** The refresh intervals offered, in seconds, with their labels. */
export const pollChoices: readonly { value: number; label: string }[] = [30, 60, 120, 300].map(
  (value) => ({ value, label: pollLabel(value) }),
);

/** The hint under the start-at-login switch; no answer yet reads like an unlocked one. */
export function startupHint(state: StartupState | null): string {
  if (!state?.locked) return startupHintNormal;
  return state.enabled ? startupHintLockedOn : startupHintLockedOff;
}

/** The note under the hotkey: a warning while the shell could not register it. */
export function hotkeyNote(hotkeyUnavailable: string | null): string {
  if (hotkeyUnavailable) {
    return (
      `Global hotkey (${hotkeyUnavailable}) is in use by another app, so it will not open quick ` +
      `add. Use the ${trayPlace} menu\u2019s \u201cQuick add\u201d instead. ${dictationNote}`
    );
  }
  return `Global hotkey: ${quickAddHotkeyText}. ${dictationNote}`;
}

/** The quiet-hours note, or null when the two hours are equal (no quiet hours). */
export function quietHoursNote(start: number, end: number): string | null {
  if (start === end) return null;
  return `Notifications are suppressed between ${hourLabel(start)} and ${hourLabel(end)}.`;
}

export interface ShortcutRow {
  keys: readonly string[];
  label: string;
}

export interface ShortcutGroup {
  title: string;
  rows: readonly ShortcutRow[];
}

/** What the keyboard-shortcut list shows; the shortcuts themselves live with their views. */
export const shortcutGroups: readonly ShortcutGroup[] = [
  {
    title: 'Anywhere',
    rows: [
      {
        keys: [modifierKey, 'Shift', 'Space'],
        label: `Quick-add a task, even when the app is in the ${trayPlace}`,
      },
      { keys: [modifierKey, 'K'], label: 'Command palette: jump to a task, project or view' },
      { keys: ['?'], label: 'Show this list' },
      { keys: ['Esc'], label: 'Close what is open, or clear the search box' },
    ],
  },
  {
    title: 'Task list',
    rows: [
      { keys: ['/'], label: 'Jump to the add-a-task box' },
      { keys: ['J'], label: 'Move down the list' },
      { keys: ['K'], label: 'Move up the list' },
      { keys: ['X'], label: 'Complete or reopen the selected task' },
      { keys: ['S'], label: 'Snooze the selected task to tomorrow' },
    ],
  },
  {
    title: 'AI',
    rows: [
      {
        keys: [modifierKey, 'Shift', 'D'],
        label: 'Draft a reply to the agent, in a comment box on an agent task',
      },
      {
        keys: ['\u2728'],
        label: 'Parse the add-a-task box into a due date, priority and project',
      },
    ],
  },
  {
    title: 'Adding and writing',
    rows: [
      { keys: ['Enter'], label: 'Add the task' },
      { keys: ['Tab'], label: 'Parse what you typed into a due date, priority and project' },
      { keys: [modifierKey, 'Enter'], label: 'Post a comment' },
      { keys: dictationKeys, label: dictationLabel },
    ],
  },
];
