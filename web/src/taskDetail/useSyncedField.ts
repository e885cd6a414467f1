import { useRef, useState } from 'react';

export interface SyncedField {
  value: string;
  setValue: (value: string) => void;
  /** The field got the focus: remember what it started from. */
  begin: () => void;
  /**
   * The field lost the focus: answers the value it started from, for the caller to compare
   * with. From now on the field follows the server again.
   */
  end: () => string;
  /** Shows the server's current value (an untouched or emptied field). */
  reset: () => void;
}

interface FieldState {
  value: string;
  /** The server's value this state has taken in. */
  seen: string;
  editing: boolean;
}

/**
 * The text of an editable field of a task. While the user is not in the field it follows the
 * server's value, so a poll that brings a newer version shows up; a commit compares with the
 * value the field held when the user entered it, so entering and leaving a field never sends an
 * older text back over a newer change.
 */
export function useSyncedField(serverValue: string): SyncedField {
  const [field, setField] = useState<FieldState>({
    value: serverValue,
    seen: serverValue,
    editing: false,
  });
  const startedFrom = useRef(serverValue);

  let current = field;
  if (serverValue !== field.seen) {
    current = { ...field, seen: serverValue, value: field.editing ? field.value : serverValue };
    setField(current);
  }

  return {
    value: current.value,
    setValue: (value) => setField((f) => ({ ...f, value })),
    begin: () => {
      if (current.editing) return;
      startedFrom.current = current.value;
      setField((f) => ({ ...f, editing: true }));
    },
    end: () => {
      setField((f) => ({ ...f, editing: false }));
      return startedFrom.current;
    },
    reset: () => setField((f) => ({ ...f, value: f.seen })),
  };
}
