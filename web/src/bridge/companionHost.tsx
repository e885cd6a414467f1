import { createContext, useContext, type ReactNode } from 'react';
import { writeText } from '../shell/clipboard';
import { openUrl } from '../shell/opener';
import { webAppOrigin } from './constants';

/** What the views ask of the host they run in: opening links and writing the clipboard. */
export interface CompanionHost {
  /** Opens the URL in the default browser; never reports a failure to the caller. */
  openExternal(url: string): void;
  /** Resolves when the text is on the clipboard; rejects with the shell's error. */
  copyText(text: string): Promise<void>;
  appBaseUrl: string;
  hasHardwareKeyboard: boolean;
  nativeDatePicker: boolean;
}

export const desktopHost: CompanionHost = {
  openExternal(url) {
    // Deliberately not awaited or caught: a refused open surfaces as an unhandled rejection,
    // which the error capture records.
    void openUrl(url);
  },
  copyText: (text) => writeText(text),
  appBaseUrl: webAppOrigin,
  hasHardwareKeyboard: true,
  nativeDatePicker: true,
};

const HostContext = createContext<CompanionHost | null>(null);

export function CompanionHostProvider({
  host,
  children,
}: {
  host: CompanionHost;
  children?: ReactNode;
}) {
  return <HostContext.Provider value={host}>{children}</HostContext.Provider>;
}

export function useCompanionHost(): CompanionHost {
  const host = useContext(HostContext);
  if (!host) throw new Error('useCompanionHost: no CompanionHostProvider above this component');
  return host;
}
