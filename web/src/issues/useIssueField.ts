import { useState } from 'react';

export interface IssueField {
  value: string;
  setValue: (value: string) => void;
  /** Shows the service's current value again. */
  restore: () => void;
}

/**
 * An editable text of an issue. While it still shows the service's value it follows the service;
 * once the user changed it, it keeps the user's text through refetches, also after a save that
 * failed (a conflict reloads the issue, and the text typed must not vanish with it).
 */
export function useIssueField(serverValue: string): IssueField {
  const [field, setField] = useState({ value: serverValue, base: serverValue });
  let current = field;
  if (serverValue !== field.base) {
    current = {
      base: serverValue,
      value: field.value === field.base ? serverValue : field.value,
    };
    setField(current);
  }
  return {
    value: current.value,
    setValue: (value) => setField((f) => ({ ...f, value })),
    restore: () => setField((f) => ({ ...f, value: f.base })),
  };
}
