import { useSyncExternalStore } from 'react';

/**
 * The list's keyboard selection, kept outside React state so that moving it renders only the
 * rows it leaves and enters, not the whole view.
 */
export interface SelectionStore {
  get: () => string | null;
  set: (id: string | null) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createSelectionStore(): SelectionStore {
  let selected: string | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => selected,
    set: (id) => {
      if (id === selected) return;
      selected = id;
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Whether `id` is the selection; the caller renders again only when that answer changes. */
export function useIsSelected(store: SelectionStore, id: string): boolean {
  return useSyncExternalStore(store.subscribe, () => store.get() === id);
}
