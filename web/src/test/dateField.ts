// A date field driven as WebKit drives it, for component tests: a key typed into one of its parts
// arrives as keydown with the field's new value (an input event) in the same task; a day chosen
// in the engine's own calendar arrives as input and change events with no key before them; a
// field whose parts make no date yet reads empty with bad input.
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

/** A day chosen in the engine's calendar. */
export async function pickInCalendar(field: HTMLElement, value: string): Promise<void> {
  await engineReturns();
  setBadInput(field, false);
  fireEvent.input(field, { target: { value } });
  fireEvent.change(field, { target: { value } });
}
