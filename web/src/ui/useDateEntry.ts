// Entering a due date in a date field, the same way in every field that sets one (the row menu's
// "Pick a date…" and the task detail's "Due date"):
// - a day chosen in the engine's calendar is sent at once;
// - the calendar's month and year arrows only browse: the date they make is a draft, like a typed
//   one, so the user can go on to pick a day of that month;
// - keys make a draft, sent once when the user is done with it (Enter, or leaving the field), if
//   it is a date the service takes; the whole dates its parts make on the way are not sent;
// - Escape while typing puts back the field's last word and sends nothing;
// - every part cleared on purpose, then done, removes the date;
// - a date is sent only when it differs from the field's last word: the date the user's last
//   change set while the service has not answered it, else the service's.
//
// WebKit's calendar is a popup of its own: its choices reach the page as an input event with no
// key before it, while a key typed into the field's parts comes as keydown and keypress with the
// input event inside the same task. Its month and year arrows come the same way, as a date in the
// other month that keeps the day or cuts it to that month's last (January 31st gives February
// 28th, then March 28th); an empty field's calendar opens on today. A click on the day already
// selected sends nothing, so the day browsed to, clicked, is known only as the draft left in the
// field. The calendar stays open after a day is clicked and closes on Escape (the page sees only
// its keyup) or on a click outside it (the page sees nothing): neither drops the draft, Escape
// once more does. WebKit also ends the page when a date field it is typing into or filling from
// its calendar is taken out of the page before its handling of that key or choice is over (the
// field's parts are gone under it), so nothing here takes a field out, draws it anew or writes its
// value until the engine has returned (`afterEngine`).

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { FocusEvent, FormEvent, KeyboardEvent, RefObject } from 'react';
import { addMonthsYmd, isSendableDueDate, localYmd, parseYmd } from '../data/dates';

/** What a date field holds: its value, and whether its parts make no date yet. */
export interface DateEntry {
  value: string;
  /** Some parts filled and some not: the value reads empty, but nothing was cleared. */
  incomplete: boolean;
}

/** What becomes of an entry the user is done with. */
export type EntryOutcome =
  { kind: 'send'; date: string | null } | { kind: 'same' } | { kind: 'refused' };

/** Sent when it is a whole date the service takes, or the field was cleared, and is new. */
export function entryOutcome(entry: DateEntry, lastWord: string): EntryOutcome {
  if (entry.incomplete || (entry.value !== '' && !isSendableDueDate(entry.value))) {
    return { kind: 'refused' };
  }
  if (entry.value === lastWord) return { kind: 'same' };
  return { kind: 'send', date: entry.value === '' ? null : entry.value };
}

/**
 * Whether the calendar's change of the field from `from` to `to` only browses its months: another
 * month or year, the day kept or cut to that month's last. An empty `from` is today, where the
 * calendar of an empty field opens.
 */
export function isCalendarBrowse(from: string, to: string, today: string = localYmd()): boolean {
  const start = from === '' ? today : from;
  const a = parseYmd(start);
  const b = parseYmd(to);
  if (!a || !b) return false;
  const months = (b.getUTCFullYear() - a.getUTCFullYear()) * 12 + b.getUTCMonth() - a.getUTCMonth();
  return months !== 0 && addMonthsYmd(start, months) === to;
}

/** The date of a task's due date as a date field holds it: YYYY-MM-DD, or empty for none. */
export function fieldDate(dueDate: string | null | undefined): string {
  return dueDate ? dueDate.slice(0, 10) : '';
}

/** Runs `fn` once the engine has returned from the event it is handling now. */
export function afterEngine(fn: () => void): void {
  setTimeout(fn, 0);
}

const entryOf = (field: HTMLInputElement): DateEntry => ({
  value: field.value,
  incomplete: field.value === '' && field.validity.badInput,
});

/** Shows `value` in the field; an emptied field loses the parts it still had filled too. */
function writeField(field: HTMLInputElement, value: string): void {
  if (field.value === value && !field.validity.badInput) return;
  // Emptying a field whose value reads empty already leaves its filled parts as they are.
  if (value === '') field.value = '2000-01-01';
  field.value = value;
}

/** How the user was done with an entry. */
export type EntryEnd = 'picked' | 'enter' | 'left';

export interface DateEntryOptions {
  /** The field's last word (see above), YYYY-MM-DD or empty; shown while the user is not typing. */
  lastWord: string;
  /** Reads the last word afresh when an entry is done; `lastWord` when not given. */
  readLastWord?: () => string;
  /** An entry to send: the date, or null for none. */
  onSend: (date: string | null) => void;
  /** The user is done with an entry, sent or not; called after `onSend`. */
  onDone?: (outcome: EntryOutcome['kind'], end: EntryEnd) => void;
}

export interface DateEntryState {
  /** For the field: `ref`, `defaultValue` and its handlers (the field is not controlled). */
  field: {
    ref: RefObject<HTMLInputElement>;
    defaultValue: string;
    onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
    onInput: (event: FormEvent<HTMLInputElement>) => void;
    onFocus: (event: FocusEvent<HTMLInputElement>) => void;
    onBlur: (event: FocusEvent<HTMLInputElement>) => void;
  };
  /** What the field holds: the draft while the user types, else the last word. */
  shown: DateEntry;
  /** The user is typing or browsing to a date not done yet. */
  typing: boolean;
  /** The last entry was no date the service takes, and the field went back to its last word. */
  refused: boolean;
  /** Drops a draft and puts the last word back, sending nothing (Escape handled elsewhere). */
  discard: () => void;
}

const lastWordOf = (options: DateEntryOptions) =>
  options.readLastWord ? options.readLastWord() : options.lastWord;

export function useDateEntry({
  lastWord,
  readLastWord,
  onSend,
  onDone,
}: DateEntryOptions): DateEntryState {
  const ref = useRef<HTMLInputElement>(null);
  const [defaultValue] = useState(lastWord);
  // Read by handlers and by the writes after the engine, which may run after a render.
  const latest = useRef<DateEntryOptions>({ lastWord, readLastWord, onSend, onDone });
  useLayoutEffect(() => {
    latest.current = { lastWord, readLastWord, onSend, onDone };
  });
  // The draft as the handlers know it at once; `draft` is what renders it.
  const draftRef = useRef<DateEntry | null>(null);
  const [draft, setDraft] = useState<DateEntry | null>(null);
  const [refused, setRefused] = useState(false);
  // A key went to the field in the task being handled: its input event is typing.
  const keyed = useRef(false);
  // What the field held before its latest change: what the calendar browsed from.
  const held = useRef(defaultValue);

  const setTyping = (entry: DateEntry | null) => {
    draftRef.current = entry;
    setDraft(entry);
  };

  // The field shows the last word again once the engine is done with it, unless a draft began.
  const putBack = useCallback(() => {
    afterEngine(() => {
      const field = ref.current;
      if (field && draftRef.current === null) {
        writeField(field, lastWordOf(latest.current));
        held.current = field.value;
      }
    });
  }, []);

  const finish = (entry: DateEntry, end: EntryEnd) => {
    setTyping(null);
    const { onSend: send, onDone: done } = latest.current;
    const outcome = entryOutcome(entry, lastWordOf(latest.current));
    setRefused(outcome.kind === 'refused');
    if (outcome.kind === 'send') send(outcome.date);
    else putBack();
    done?.(outcome.kind, end);
  };

  const discard = useCallback(() => {
    draftRef.current = null;
    setDraft(null);
    setRefused(false);
    putBack();
  }, [putBack]);

  // A new last word (the service answered, or another screen changed the date) shows at once
  // while the user is not typing.
  useEffect(() => {
    if (draft === null) putBack();
  }, [lastWord, draft, putBack]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    keyed.current = true;
    afterEngine(() => (keyed.current = false));
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      finish(entryOf(event.currentTarget), 'enter');
    } else if (event.key === 'Escape' && draftRef.current !== null) {
      // Used up here: the screen around does not also close on it.
      event.preventDefault();
      event.stopPropagation();
      discard();
    }
  };

  const onInput = (event: FormEvent<HTMLInputElement>) => {
    const entry = entryOf(event.currentTarget);
    const from = held.current;
    held.current = entry.value;
    if (keyed.current || isCalendarBrowse(from, entry.value)) {
      setRefused(false);
      setTyping(entry);
    } else {
      finish(entry, 'picked');
    }
  };

  // Also after each calendar change: WebKit focuses the field again.
  const onFocus = (event: FocusEvent<HTMLInputElement>) => {
    held.current = event.currentTarget.value;
  };

  // WebKit reports the last part emptied only as the field is left (no input event for it): the
  // field's state is read here, not taken from the last input event.
  const onBlur = (event: FocusEvent<HTMLInputElement>) => {
    if (draftRef.current !== null) finish(entryOf(event.currentTarget), 'left');
  };

  return {
    field: { ref, defaultValue, onKeyDown, onInput, onFocus, onBlur },
    shown: draft ?? { value: lastWord, incomplete: false },
    typing: draft !== null,
    refused,
    discard,
  };
}
