// Generated from the shell's command declarations (desktop/src): do not edit.
// Regenerate with `cmake --build --preset dev --target command_names`.

export const commandNames = [
  'save_token',
  'load_token',
  'clear_token',
  'set_active_org',
  'get_active_org',
  'clear_active_org',
  'start_oauth_listener',
  'await_oauth_redirect',
  'cancel_oauth_listener',
  'fetch_bytes',
  'desktop_toast',
  'update_tray',
  'show_main_window',
  'hide_quick_add',
  'hotkey_status',
  'take_pending_link',
  'get_startup_state',
  'set_startup_enabled',
  'updater_available',
  'save_offline_queue',
  'load_offline_queue',
  'clear_offline_queue',
] as const;

export const eventNames = [
  'tasks-link',
  'hotkey-unavailable',
  'veltora://toast-activated',
] as const;

export type CommandName = (typeof commandNames)[number];
export type EventName = (typeof eventNames)[number];
