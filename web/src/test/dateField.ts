// A date field driven as WebKit drives it, for component tests: a key typed into one of its parts
// arrives as keydown with the field's new value (an input event) in the same task; a day chosen
// in the engine's own calendar, and a click on its month or year arrows alike, arrive as input
// and change events with no key before them, then focusin; a click on the day already selected
// sends nothing; while the calendar is open no key reaches the page, and Escape closing it shows
// only as a keyup; a field whose parts make no date yet reads empty with bad input.
import { act, fireEvent } from '@testing-library/react';

/** Sets what `validity.badInput` of the field reads: some parts filled, some not. */
export function setBadInput(field: HTMLElement, badInput: boolean): void {
  Object.defineProperty(field, 'validity', {
    value: { ...(field as HTMLInputElement).validity, badInput },
    configurable: true,
  });
}

/** Lets the engine return from the event it handled (the page's deferred work then runs). */
export function engineReturns(): Promise<void> {
  return act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
}

/**
 * One key in a part of the field: the field then holds `value` (empty, with `incomplete`, while
 * its parts make no date). A key that changes nothing (the next part of a cleared field emptied)
 * gives `value` undefined: no input event follows.
 */
export function typeKey(
  field: HTMLElement,
  key: string,
  value?: string,
  { incomplete = false }: { incomplete?: boolean } = {},
): void {
  fireEvent.keyDown(field, { key });
  setBadInput(field, incomplete);
  if (value !== undefined) fireEvent.input(field, { target: { value } });
}

/** Keys typed one after another, each in its own task: the values the field holds after each. */
export async function typeKeys(field: HTMLElement, values: readonly string[]): Promise<void> {
  for (const value of values) {
    typeKey(field, value.slice(-1), value);
    await engineReturns();
  }
}

/** A day chosen in the engine's calendar: the field then holds `value`. */
export async function pickInCalendar(field: HTMLElement, value: string): Promise<void> {
  await engineReturns();
  setBadInput(field, false);
  fireEvent.input(field, { target: { value } });
  fireEvent.change(field, { target: { value } });
  fireEvent.focusIn(field);
}

/**
 * The calendar's month or year arrows clicked, one after another: the dates the field holds after
 * each (the day kept, or cut to the month's last). WebKit tells them from a day chosen in nothing.
 */
export async function browseCalendar(field: HTMLElement, values: readonly string[]): Promise<void> {
  for (const value of values) await pickInCalendar(field, value);
}

/** Escape on the open calendar: it closes, and the page sees only the key's release. */
export async function escapeCalendar(field: HTMLElement): Promise<void> {
  await engineReturns();
  fireEvent.keyUp(field, { key: 'Escape' });
}
