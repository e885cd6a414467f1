// The update row's state machine and its texts. The shell side (availability, check, download,
// restart) is in bridge/updates.ts.

export const productName = 'Veltora Tasks';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'none' }
  | { kind: 'available'; version: string }
  | { kind: 'downloading'; version: string; pct: number | null }
  | { kind: 'installing'; version: string }
  | { kind: 'installedNeedsRestart'; version: string }
  | { kind: 'error'; message: string };

export type UpdateAction =
  | { type: 'check' }
  | { type: 'found'; version: string }
  | { type: 'notFound' }
  | { type: 'install'; version: string }
  | { type: 'progress'; pct: number | null }
  | { type: 'installing' }
  | { type: 'installedNeedsRestart' }
  | { type: 'failed'; message: string };

export const initialUpdateState: UpdateState = { kind: 'idle' };

export function updateReducer(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case 'check':
      return { kind: 'checking' };
    case 'found':
      return { kind: 'available', version: action.version };
    case 'notFound':
      return { kind: 'none' };
    case 'install':
      return { kind: 'downloading', version: action.version, pct: null };
    case 'progress':
      return state.kind === 'downloading' ? { ...state, pct: action.pct } : state;
    case 'installing':
      return state.kind === 'downloading' ? { kind: 'installing', version: state.version } : state;
    case 'installedNeedsRestart':
      return state.kind === 'downloading' || state.kind === 'installing'
        ? { kind: 'installedNeedsRestart', version: state.version }
        : state;
    case 'failed':
      return { kind: 'error', message: action.message };
  }
}

export function updateStatusText(state: UpdateState): string {
  switch (state.kind) {
    case 'idle':
      return `${productName} can update itself.`;
    case 'checking':
      return 'Checking for a newer version...';
    case 'none':
      return 'You are on the latest version.';
    case 'available':
      return `Version ${state.version} is available.`;
    case 'downloading':
      return state.pct === null
        ? `Downloading version ${state.version}...`
        : `Downloading version ${state.version}, ${state.pct}%`;
    case 'installing':
      return `Installing. ${productName} will restart itself.`;
    case 'installedNeedsRestart':
      return `Version ${state.version} is installed. Quit and reopen ${productName} to finish.`;
    case 'error':
      return state.message;
  }
}

function messageOf(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(error) ?? '';
    } catch {
      return '';
    }
  }
  if (typeof error === 'number' || typeof error === 'boolean' || typeof error === 'bigint') {
    return String(error);
  }
  return '';
}

function browserOffline(): boolean {
  try {
    return typeof navigator !== 'undefined' && navigator.onLine === false;
  } catch {
    return false;
  }
}

/** What the update row says about a failed check, download or install. */
export function updateErrorText(error: unknown, name: string = productName): string {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  const has = (...words: string[]) => words.some((w) => lower.includes(w));
  if (browserOffline() || has('network', 'sending request')) {
    return 'Could not reach the update server. Check your connection and try again.';
  }
  if (has('signature', 'minisign')) {
    return 'This update failed its signature check and was not installed. Please report this.';
  }
  if (has('endpoint')) {
    return `This build of ${name} cannot check for updates. Please report this, and download the latest version manually.`;
  }
  if (has('permission', 'denied', 'read-only')) {
    return `${name} could not replace itself. Move it to your Applications folder, or ask an admin to update it.`;
  }
  return message ? `Update failed: ${message}` : 'Update failed.';
}
