import { useState } from 'react';

export interface FollowedText {
  value: string;
  setValue: (value: string) => void;
  /** Shows the service's current value again. */
  reset: () => void;
}

/**
 * The text of an editable field that follows the service while the user has not changed it.
 * A field the user changed keeps the user's text when a newer version arrives, so a change the
 * service refused (an edit against an older revision) stays on screen to be saved again.
 */
export function useFollowedText(serverValue: string): FollowedText {
  const [field, setField] = useState({ value: serverValue, seen: serverValue });

  let current = field;
  if (serverValue !== field.seen) {
    const untouched = field.value === field.seen;
    current = { seen: serverValue, value: untouched ? serverValue : field.value };
    setField(current);
  }

  return {
    value: current.value,
    setValue: (value) => setField((f) => ({ ...f, value })),
    reset: () => setField((f) => ({ ...f, value: f.seen })),
  };
}
