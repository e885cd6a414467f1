import { storageGet, storageRemove, storageSet } from '../../lib/storage';
import { loadSettings, saveSettings } from './settings';

/** Quick add's default project, kept per organisation as plain text. */
export function defaultProjectKey(orgId: string): string {
  return `veltora.pref.defaultProject.${orgId}`;
}

export function getDefaultProjectId(orgId: string): string | null {
  const value = storageGet(defaultProjectKey(orgId));
  return value === null || value === '' ? null : value;
}

export function setDefaultProjectId(orgId: string, projectId: string | null): void {
  if (projectId) storageSet(defaultProjectKey(orgId), projectId);
  else storageRemove(defaultProjectKey(orgId));
}

export function clearDefaultProjectId(orgId: string): void {
  setDefaultProjectId(orgId, null);
}

/**
 * Moves the default project of older versions (one for all organisations) to the first
 * organisation that runs this, unless it already has its own; afterwards the old value is gone.
 */
export function migrateLegacyDefaultProject(orgId: string): void {
  const legacy = loadSettings().legacyDefaultProjectId;
  if (typeof legacy !== 'string' || legacy === '') return;
  if (getDefaultProjectId(orgId) === null) setDefaultProjectId(orgId, legacy);
  saveSettings({ legacyDefaultProjectId: null });
}
