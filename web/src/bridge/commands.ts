// One typed wrapper per application command of the shell, and the two shell-event
// subscriptions. Token, organisation and start-at-login wrappers pass the shell's rejection text
// on to the caller; tray, window, hotkey and link wrappers and the subscriptions never fail.

import { invoke, type InvokeArgs } from '../shell/core';
import { listen, type UnlistenFn } from '../shell/event';
import { isArrayBuffer } from '../shell/http';
import { trayText } from './trayText';
import type { CommandName, EventName } from './commandNames';
import type { AgentState, StartupState, StoredToken } from './types';

const nothing = () => undefined;

/** Invokes an application command; the name must be one the shell declares (commandNames.ts). */
function command<T = unknown>(name: CommandName, args?: InvokeArgs): Promise<T> {
  return args === undefined ? invoke<T>(name) : invoke<T>(name, args);
}
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export async function saveToken(token: StoredToken): Promise<void> {
  await command('save_token', { token });
}

export async function loadToken(orgId: string): Promise<StoredToken | null> {
  return (await command<StoredToken | null>('load_token', { orgId })) ?? null;
}

export async function clearToken(orgId: string): Promise<void> {
  await command('clear_token', { orgId });
}

export async function setActiveOrg(orgId: string): Promise<void> {
  await command('set_active_org', { orgId });
}

export async function getActiveOrg(): Promise<string | null> {
  return (await command<string | null>('get_active_org')) ?? null;
}

export async function clearActiveOrg(): Promise<void> {
  await command('clear_active_org');
}

export function getStartupState(): Promise<StartupState> {
  return command<StartupState>('get_startup_state');
}

export function setStartupEnabled(enabled: boolean): Promise<StartupState> {
  return command<StartupState>('set_startup_enabled', { enabled });
}

/** Sets the tray's tooltip and title; a failure leaves the tray's last text in place. */
export async function updateTray(
  openCount: number,
  overdueCount: number,
  agentState: AgentState = 'idle',
  loaded = true,
): Promise<void> {
  const { tooltip, title } = trayText(openCount, overdueCount, agentState, loaded);
  await command('update_tray', { tooltip, title }).then(nothing, nothing);
}

export async function showMainWindow(): Promise<void> {
  await command('show_main_window').then(nothing, nothing);
}

/** The accelerator that could not be registered, or null. */
export function getHotkeyStatus(): Promise<string | null> {
  return command('hotkey_status').then(textOrNull, () => null);
}

/** Takes the deep link waiting in the shell, or null. */
export function takePendingLink(): Promise<string | null> {
  return command('take_pending_link').then(textOrNull, () => null);
}

/**
 * Downloads a resource of the service with the user's token through the shell and answers its
 * bytes. A rejection of the shell (a "fetch_bytes: " text) reaches the caller unchanged.
 */
export async function shellFetchBinary(url: string, accessToken: string): Promise<Uint8Array> {
  const answer = await command<unknown>('fetch_bytes', {
    url,
    authorization: `Bearer ${accessToken}`,
  });
  if (isArrayBuffer(answer)) return new Uint8Array(answer);
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer) && answer.every((n) => typeof n === 'number')) {
    return Uint8Array.from(answer);
  }
  throw new Error('fetch_bytes returned an unexpected shape');
}

function subscribe<T>(event: EventName, handler: (payload: T) => void): Promise<UnlistenFn> {
  return listen<T>(event, (e) => handler(e.payload)).catch(() => nothing);
}

/** Calls back with the accelerator text when the quick-add hotkey could not be registered. */
export function onHotkeyUnavailable(callback: (accelerator: string) => void): Promise<UnlistenFn> {
  return subscribe<string>('hotkey-unavailable', callback);
}

/** Calls back when a deep link waits in the shell; fetch it with `takePendingLink`. */
export function onTasksLink(callback: () => void): Promise<UnlistenFn> {
  return subscribe<unknown>('tasks-link', () => callback());
}

/**
 * Writes an organisation's and user's offline queue record to disk through the shell; resolves
 * once it is there. Null removes it. The shell's rejection text reaches the caller.
 */
export async function saveOfflineQueueRecord(
  orgId: string,
  userId: string,
  record: unknown,
): Promise<void> {
  await command('save_offline_queue', { orgId, userId, record });
}

/** The record `saveOfflineQueueRecord` last wrote, or null. */
export async function loadOfflineQueueRecord(orgId: string, userId: string): Promise<unknown> {
  return (await command<unknown>('load_offline_queue', { orgId, userId })) ?? null;
}

/** Removes the offline queue records of every user of the organisation. */
export async function clearOfflineQueueRecords(orgId: string): Promise<void> {
  await command('clear_offline_queue', { orgId });
}
