/** The session record the shell keeps in the secure store, one per organisation. */
export interface StoredToken {
  access_token: string;
  /** Epoch milliseconds. */
  expires_at: number;
  org_id: string;
  org_name: string;
  user_id: string;
  email: string;
  client_id: string;
}

/** The summary of the delegated tasks that the tray and the Agents tab show. */
export type AgentState = 'needs-you' | 'working' | 'idle';

/** Start at login, as the shell reports it. */
export interface StartupState {
  enabled: boolean;
  locked: boolean;
  mechanism: 'startup-task' | 'login-item';
}

/** The tray's title and tooltip. */
export interface TrayText {
  title: string;
  tooltip: string;
}
