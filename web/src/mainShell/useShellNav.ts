import { useCallback, useEffect, useReducer, useRef } from 'react';
import { track } from '../bridge/log';
import {
  initialNavState,
  navigationEvents,
  navigationReducer,
  type NavAction,
  type NavState,
} from './navigation';

/**
 * The main window's navigation state. Every action is tracked from the state it starts from, so
 * `dispatch` reads the latest state through `navRef` and stays stable.
 */
export function useShellNav() {
  const [nav, dispatchNav] = useReducer(navigationReducer, initialNavState);
  const navRef = useRef<NavState>(nav);
  useEffect(() => {
    navRef.current = nav;
  }, [nav]);
  const dispatch = useCallback((action: NavAction) => {
    for (const e of navigationEvents(navRef.current, action)) track(e.event, e.props);
    dispatchNav(action);
  }, []);
  return { nav, navRef, dispatch };
}

export type ShellDispatch = (action: NavAction) => void;
