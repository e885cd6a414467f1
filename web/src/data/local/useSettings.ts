import { useCallback, useState } from 'react';
import { loadSettings, saveSettings, type Settings } from './settings';

/** The settings record for a view, and `set` to store a patch (stable for the hook's life). */
export function useSettings(): { settings: Settings; set: (patch: Partial<Settings>) => Settings } {
  const [settings, setSettings] = useState(loadSettings);
  const set = useCallback((patch: Partial<Settings>) => {
    const next = saveSettings(patch);
    setSettings(next);
    return next;
  }, []);
  return { settings, set };
}
