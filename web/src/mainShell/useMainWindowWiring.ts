// The main window's connections to the shell and its small alerts, for the life of one signed-in
// shell. So far: the program's version (sent with feedback) and handing authorisation failures to
// the session. The tray text, deep links, hotkey notice, toast clicks, inbox pings, daily reminder
// and agent alerts, agent brief, weekly recap, all-clear card and theme join them here.

import { useEffect, useRef, useState } from 'react';
import type { MyTasksState } from '../data/useMyTasks';
import type { AuthFailure } from '../session/authFailure';
import { getVersion } from '../shell/app';

export interface MainWindowWiring {
  /** Empty until the shell answered, and when it could not. */
  appVersion: string;
  /** The quick-add accelerator that failed to register, for the Settings screen. */
  hotkeyUnavailable: string | null;
}

export function useMainWindowWiring({
  tasks,
  onAuthFailure,
}: {
  tasks: MyTasksState;
  onAuthFailure: (failure: AuthFailure) => Promise<void>;
}): MainWindowWiring {
  const [appVersion, setAppVersion] = useState('');

  useEffect(() => {
    let live = true;
    getVersion().then(
      (version) => {
        if (live && typeof version === 'string') setAppVersion(version);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // Each reported failure is handed over once, whoever re-renders the shell meanwhile.
  const onAuthFailureRef = useRef(onAuthFailure);
  useEffect(() => {
    onAuthFailureRef.current = onAuthFailure;
  });
  const { authFailure } = tasks;
  useEffect(() => {
    if (authFailure) void onAuthFailureRef.current(authFailure).catch(() => undefined);
  }, [authFailure]);

  return { appVersion, hotkeyUnavailable: null };
}
