// Texts of the Settings screen that depend on the platform or are computed from a value. Keys and
// places keep the Windows wording ("Ctrl", "tray"); what names a facility of the desktop comes from
// the build platform's texts.

import type { StartupState } from '../bridge/types';
import { platformTexts, type PlatformTexts } from '../bridge/platformTexts';

export const modifierKey = 'Ctrl';
export const trayPlace = 'tray';
export const quickAddHotkeyText = 'Ctrl+Shift+Space';
export const startupHintLockedOn = 'Turned on by your organization. This cannot be changed here.';
export const themeNote = platformTexts.themeNote;
/** The About section's note on updates, or null where the build has none. */
export const updatesNote = platformTexts.updatesNote;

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
export function startupHint(
  state: StartupState | null,
  texts: PlatformTexts = platformTexts,
): string {
  if (!state?.locked) return texts.startupHintNormal;
  return state.enabled ? startupHintLockedOn : texts.startupHintLockedOff;
}

/** The note under the hotkey: a warning while the shell could not register it. */
export function hotkeyNote(
  hotkeyUnavailable: string | null,
  texts: PlatformTexts = platformTexts,
): string {
  const dictation = texts.dictation ? ` ${texts.dictation.note}` : '';
  if (hotkeyUnavailable) {
    return (
      `Global hotkey (${hotkeyUnavailable}) is in use by another app, so it will not open quick ` +
      `add. Use the ${trayPlace} menu\u2019s \u201cQuick add\u201d instead.${dictation}`
    );
  }
  return `Global hotkey: ${quickAddHotkeyText}.${dictation}`;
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
export function shortcutGroupsFor(texts: PlatformTexts): readonly ShortcutGroup[] {
  const dictation = texts.dictation;
  return [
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
        ...(dictation ? [{ keys: dictation.keys, label: dictation.label }] : []),
      ],
    },
  ];
}

export const shortcutGroups: readonly ShortcutGroup[] = shortcutGroupsFor(platformTexts);
