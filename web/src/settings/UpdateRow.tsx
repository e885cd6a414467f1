// The "Updates" row of the About section: check, download with progress, install, restart.
// Nothing checks by itself; every check starts from a click.

import { useEffect, useReducer, useRef, useState } from 'react';
import {
  checkForUpdate,
  isUpdaterAvailable,
  RelaunchFailedError,
  type AvailableUpdate,
} from '../bridge/updates';
import { SettingsRow } from './SettingsControls';
import {
  initialUpdateState,
  updateErrorText,
  updateReducer,
  updateStatusText,
} from './updateState';

const secondaryButton =
  'rounded-md border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-60 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800';
const primaryButton =
  'rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-on-primary hover:bg-primary-hover';

export function UpdateRow() {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [state, dispatch] = useReducer(updateReducer, initialUpdateState);
  const held = useRef<AvailableUpdate | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void isUpdaterAvailable().then((yes) => {
      if (mounted.current) setAvailable(yes);
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  // Results that arrive after the row is gone change nothing.
  const send: typeof dispatch = (action) => {
    if (mounted.current) dispatch(action);
  };

  const check = async () => {
    send({ type: 'check' });
    try {
      const update = await checkForUpdate();
      if (!update) {
        held.current = null;
        send({ type: 'notFound' });
        return;
      }
      held.current = update;
      send({ type: 'found', version: update.version });
    } catch (err) {
      send({ type: 'failed', message: updateErrorText(err) });
    }
  };

  const install = async () => {
    const update = held.current;
    if (!update || state.kind !== 'available') return;
    send({ type: 'install', version: state.version });
    try {
      await update.apply((pct) => send({ type: 'progress', pct }));
      send({ type: 'installing' });
    } catch (err) {
      if (err instanceof RelaunchFailedError) send({ type: 'installedNeedsRestart' });
      else send({ type: 'failed', message: updateErrorText(err) });
    }
  };

  if (available !== true) return null;

  let control = null;
  if (state.kind === 'available') {
    control = (
      <button type="button" className={primaryButton} onClick={() => void install()}>
        Install and restart
      </button>
    );
  } else if (state.kind !== 'installing' && state.kind !== 'installedNeedsRestart') {
    const busy = state.kind === 'checking' || state.kind === 'downloading';
    control = (
      <button
        type="button"
        className={secondaryButton}
        disabled={busy}
        onClick={() => void check()}
      >
        {state.kind === 'error' ? 'Try again' : busy ? 'Checking...' : 'Check for updates'}
      </button>
    );
  }

  return (
    <div data-testid="update-row">
      <SettingsRow label="Updates" hint={<span role="status">{updateStatusText(state)}</span>}>
        {control}
      </SettingsRow>
      {state.kind === 'downloading' && state.pct !== null ? (
        <div className="px-4 pb-3">
          <div
            role="progressbar"
            aria-label="Download progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={state.pct}
            className="h-1 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800"
          >
            <div className="h-full bg-primary" style={{ width: `${state.pct}%` }} />
          </div>
        </div>
      ) : null}
    </div>
  );
}
