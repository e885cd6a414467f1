import { useEffect, useRef } from 'react';

/**
 * While a menu anchored to a button is open, Escape closes it and hands the focus back to its
 * button. The key is taken before the views see it (closing the detail, clearing the search), so
 * that one press closes one thing.
 */
export function useMenuEscape(
  open: boolean,
  close: () => void,
  button: { readonly current: HTMLElement | null },
): void {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      closeRef.current();
      button.current?.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [open, button]);
}
