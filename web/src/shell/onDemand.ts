// The updater and process modules are needed only when the user installs an update, so the
// build keeps them out of the main script: these loaders are their only way in.

export type UpdaterModule = typeof import('./updater');
export type ProcessModule = typeof import('./process');

export function loadUpdater(): Promise<UpdaterModule> {
  return import('./updater');
}

export function loadProcess(): Promise<ProcessModule> {
  return import('./process');
}
