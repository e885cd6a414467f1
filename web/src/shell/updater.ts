// Loaded on demand (see onDemand.ts): the update check, download and install of the
// direct-download install. Only the main window may use these commands.
import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

/** Progress of a download, as the shell reports it while it downloads and installs. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

/** What "updater.check" answers when a newer version is announced. */
export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

/** The event on which the shell reports the download progress of one update. */
export function progressEventName(rid: number): string {
  return `veltora://updater-progress/${rid}`;
}

/** A newer version announced by the update manifest. */
export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  private readonly rid: number;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
  }

  private async withProgress(
    cmd: string,
    onEvent: ((event: DownloadEvent) => void) | undefined,
  ): Promise<void> {
    // The shell reports progress only to listeners that exist when the download starts.
    let unlisten: UnlistenFn | null = null;
    if (onEvent) {
      unlisten = await listen<DownloadEvent>(progressEventName(this.rid), (e) =>
        onEvent(e.payload),
      );
    }
    try {
      await invoke(cmd, { rid: this.rid });
    } finally {
      unlisten?.();
    }
  }

  /** Downloads the update and checks its signature. */
  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.withProgress('updater.download', onEvent);
  }

  /** Installs what `download` fetched. */
  async install(): Promise<void> {
    await invoke('updater.install', { rid: this.rid });
  }

  /** Downloads, checks the signature and installs in one go. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.withProgress('updater.download_and_install', onEvent);
  }

  /** Lets the shell forget this update. */
  async close(): Promise<void> {
    await invoke('resources.close', { rid: this.rid });
  }
}

/** Asks the update manifest for a newer version; null when the running one is the latest. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<UpdateMetadata | null>('updater.check');
  if (answer === null || typeof answer !== 'object' || typeof answer.version !== 'string') {
    return null;
  }
  return new Update(answer);
}
