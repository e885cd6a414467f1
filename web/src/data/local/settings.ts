// The one local preferences record, "veltora.settings". Every read and write goes through
// `loadSettings` and `saveSettings` (or `useSettings`), which keep the stored record sane.

import { isPlainObject, readJson, withoutProtoKey, writeJson } from '../../lib/storage';

export const SETTINGS_KEY = 'veltora.settings';

export type AgentFilter = 'active' | 'needs-you' | 'running' | 'done' | 'all';
export type IssueOwnerScope = 'mine' | 'all';
export type ThemeChoice = 'system' | 'light' | 'dark';

export interface TaskFields {
  project: boolean;
  priority: boolean;
  dueDate: boolean;
  subtasks: boolean;
  parent: boolean;
}

export interface Settings {
  legacyDefaultProjectId: string | null;
  remindersEnabled: boolean;
  reminderHour: number;
  lastRemindedDate: string | null;
  launchAtStartup: boolean;
  pollSeconds: number;
  agentFilter: AgentFilter;
  agentAlertsEnabled: boolean;
  quietHoursStart: number;
  quietHoursEnd: number;
  ratingFirstRunAt: number | null;
  ratingCompletedCount: number;
  ratingLastAskedAt: number | null;
  ratingAskCount: number;
  ratingOptedOut: boolean;
  recentProjectIds: string[];
  lastAgentBriefSeenAt: number | null;
  lastWeeklyRecapWeekKey: string | null;
  theme: ThemeChoice;
  taskFields: TaskFields;
  sidebarWidth: number;
  detailWidth: number;
  projectStatusFilter: string[];
  issueStatusFilter: string[];
  issueSeverityFilter: string[];
  issueProjectFilter: string | null;
  issueOwnerScope: IssueOwnerScope;
  ideaStatusFilter: string[];
}

function freshDefaults(): Settings {
  return {
    legacyDefaultProjectId: null,
    remindersEnabled: false,
    reminderHour: 9,
    lastRemindedDate: null,
    launchAtStartup: false,
    pollSeconds: 60,
    agentFilter: 'active',
    agentAlertsEnabled: true,
    quietHoursStart: 22,
    quietHoursEnd: 8,
    ratingFirstRunAt: null,
    ratingCompletedCount: 0,
    ratingLastAskedAt: null,
    ratingAskCount: 0,
    ratingOptedOut: false,
    recentProjectIds: [],
    lastAgentBriefSeenAt: null,
    lastWeeklyRecapWeekKey: null,
    theme: 'system',
    taskFields: { project: true, priority: true, dueDate: true, subtasks: true, parent: true },
    sidebarWidth: 240,
    detailWidth: 432,
    projectStatusFilter: ['PLANNING', 'ACTIVE', 'ON_HOLD'],
    issueStatusFilter: ['OPEN', 'INVESTIGATING', 'BLOCKED', 'DEFERRED'],
    issueSeverityFilter: ['CRITICAL', 'HIGH', 'MEDIUM', 'LOW'],
    issueProjectFilter: null,
    issueOwnerScope: 'mine',
    ideaStatusFilter: ['NEW', 'EXPLORING', 'PARKED'],
  };
}

function deepFreeze<T extends object>(value: T): Readonly<T> {
  for (const inner of Object.values(value)) {
    if (typeof inner === 'object' && inner !== null) deepFreeze(inner as object);
  }
  return Object.freeze(value);
}

/** The defaults, in field order. Frozen: `loadSettings` hands out copies. */
export const defaultSettings: Readonly<Settings> = deepFreeze(freshDefaults());

export const themeOptions: readonly ThemeChoice[] = ['system', 'light', 'dark'];
export const themeLabels: Readonly<Record<ThemeChoice, string>> = {
  system: 'System',
  light: 'Light',
  dark: 'Dark',
};

const agentFilters: readonly string[] = ['active', 'needs-you', 'running', 'done', 'all'];
const issueOwnerScopes: readonly string[] = ['mine', 'all'];

// Layout limits of the main window's panes.
export const listMinWidth = 360;
export const listMinSlack = 13;
export const sidebarCapVw = 31;

function clampWidth(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function clampSidebarWidth(value: unknown): number {
  return clampWidth(value, 200, 460, 240);
}

export function clampDetailWidth(value: unknown): number {
  return clampWidth(value, 320, 760, 432);
}

function textList(value: unknown, fallback: readonly string[]): string[] {
  if (!Array.isArray(value)) return [...fallback];
  return value.filter((v): v is string => typeof v === 'string');
}

function cleanRecord(stored: Record<string, unknown>): Settings {
  const defaults = freshDefaults();
  // Defaults first so the fields keep their order; stored keys win, unknown keys ride along.
  const record: Record<string, unknown> = { ...defaults, ...withoutProtoKey(stored) };

  if (Object.hasOwn(stored, 'legacyDefaultProjectId')) {
    const legacy = stored.legacyDefaultProjectId;
    record.legacyDefaultProjectId = typeof legacy === 'string' ? legacy : null;
  } else {
    const old = stored.defaultProjectId;
    record.legacyDefaultProjectId = typeof old === 'string' ? old : null;
  }
  const storedFields = stored.taskFields;
  record.taskFields = isPlainObject(storedFields)
    ? { ...defaults.taskFields, ...withoutProtoKey(storedFields) }
    : defaults.taskFields;
  record.sidebarWidth = clampSidebarWidth(stored.sidebarWidth);
  record.detailWidth = clampDetailWidth(stored.detailWidth);
  record.projectStatusFilter = textList(stored.projectStatusFilter, defaults.projectStatusFilter);
  record.issueStatusFilter = textList(stored.issueStatusFilter, defaults.issueStatusFilter);
  record.issueSeverityFilter = textList(stored.issueSeverityFilter, defaults.issueSeverityFilter);
  record.issueProjectFilter =
    typeof stored.issueProjectFilter === 'string' ? stored.issueProjectFilter : null;
  record.agentFilter = agentFilters.includes(stored.agentFilter as string)
    ? stored.agentFilter
    : 'active';
  record.issueOwnerScope = issueOwnerScopes.includes(stored.issueOwnerScope as string)
    ? stored.issueOwnerScope
    : 'mine';
  record.ideaStatusFilter = textList(stored.ideaStatusFilter, defaults.ideaStatusFilter);

  delete record.defaultProjectId;
  delete record.defaultProjectName;
  return record as unknown as Settings;
}

/** The stored preferences, cleaned; the defaults when nothing usable is stored. Never throws. */
export function loadSettings(): Settings {
  try {
    const stored = readJson(SETTINGS_KEY);
    return isPlainObject(stored) ? cleanRecord(stored) : freshDefaults();
  } catch {
    return freshDefaults();
  }
}

/**
 * Merges the patch into a fresh read and stores the whole record. The patch is not checked:
 * the next `loadSettings` corrects what it has a rule for. A failed write is ignored.
 */
export function saveSettings(patch: Partial<Settings>): Settings {
  const next: Settings = { ...loadSettings(), ...withoutProtoKey(patch) };
  writeJson(SETTINGS_KEY, next);
  return next;
}
