import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fixClock, useTimeZone } from '../../test/clock';
import { dueYmdOf, isOnLocalDay } from '../myDayDates';
import {
  clearDefaultProjectId,
  defaultProjectKey,
  getDefaultProjectId,
  migrateLegacyDefaultProject,
  setDefaultProjectId,
} from './defaultProject';
import { loadMyDayPins, saveMyDayPins, toggleMyDayPin } from './myDayPins';
import { purgeOrgData } from './purgeOrgData';
import {
  clampDetailWidth,
  clampSidebarWidth,
  defaultSettings,
  loadSettings,
  saveSettings,
  SETTINGS_KEY,
} from './settings';
import { useSettings } from './useSettings';

const FIELD_ORDER = [
  'legacyDefaultProjectId',
  'remindersEnabled',
  'reminderHour',
  'lastRemindedDate',
  'launchAtStartup',
  'pollSeconds',
  'agentFilter',
  'agentAlertsEnabled',
  'quietHoursStart',
  'quietHoursEnd',
  'ratingFirstRunAt',
  'ratingCompletedCount',
  'ratingLastAskedAt',
  'ratingAskCount',
  'ratingOptedOut',
  'recentProjectIds',
  'lastAgentBriefSeenAt',
  'lastWeeklyRecapWeekKey',
  'theme',
  'taskFields',
  'sidebarWidth',
  'detailWidth',
  'projectStatusFilter',
  'issueStatusFilter',
  'issueSeverityFilter',
  'issueProjectFilter',
  'issueOwnerScope',
  'ideaStatusFilter',
];

const store = (value: unknown) => localStorage.setItem(SETTINGS_KEY, JSON.stringify(value));
const stored = () =>
  JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? 'null') as Record<string, unknown>;

describe('loadSettings', () => {
  it('gives the defaults in field order when nothing is stored', () => {
    const settings = loadSettings();
    expect(Object.keys(settings)).toEqual(FIELD_ORDER);
    expect(settings).toEqual(defaultSettings);
    expect(settings).toMatchObject({
      reminderHour: 9,
      pollSeconds: 60,
      agentFilter: 'active',
      agentAlertsEnabled: true,
      quietHoursStart: 22,
      quietHoursEnd: 8,
      theme: 'system',
      taskFields: { project: true, priority: true, dueDate: true, subtasks: true, parent: true },
      sidebarWidth: 240,
      detailWidth: 432,
      projectStatusFilter: ['PLANNING', 'ACTIVE', 'ON_HOLD'],
      issueStatusFilter: ['OPEN', 'INVESTIGATING', 'BLOCKED', 'DEFERRED'],
      issueSeverityFilter: ['CRITICAL', 'HIGH', 'MEDIUM', 'LOW'],
      issueOwnerScope: 'mine',
      ideaStatusFilter: ['NEW', 'EXPLORING', 'PARKED'],
    });
  });

  it('hands out copies that callers may change', () => {
    const settings = loadSettings();
    settings.recentProjectIds.push('p1');
    settings.taskFields.project = false;
    expect(loadSettings()).toEqual(defaultSettings);
    expect(Object.isFrozen(defaultSettings.projectStatusFilter)).toBe(true);
  });

  it.each(['null', '5', '"text"', 'true', '[1,2]', '{broken', ''])(
    'gives the defaults for %s',
    (text) => {
      localStorage.setItem(SETTINGS_KEY, text);
      expect(loadSettings()).toEqual(defaultSettings);
    },
  );

  it('gives the defaults when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(loadSettings()).toEqual(defaultSettings);
  });

  it.each<[string, unknown, string, unknown]>([
    ['a sidebar too wide', { sidebarWidth: 600 }, 'sidebarWidth', 460],
    ['a sidebar half below the minimum', { sidebarWidth: 199.5 }, 'sidebarWidth', 200],
    ['a sidebar width as text', { sidebarWidth: '300' }, 'sidebarWidth', 240],
    ['a detail pane too narrow', { detailWidth: 100 }, 'detailWidth', 320],
    ['a detail pane width rounding up', { detailWidth: 500.5 }, 'detailWidth', 501],
    ['an unknown agent filter', { agentFilter: 'blocked' }, 'agentFilter', 'active'],
    ['a known agent filter', { agentFilter: 'needs-you' }, 'agentFilter', 'needs-you'],
    ['an owner scope in capitals', { issueOwnerScope: 'ALL' }, 'issueOwnerScope', 'mine'],
    [
      'a mixed status list',
      { projectStatusFilter: ['ACTIVE', 3, 'DONE'] },
      'projectStatusFilter',
      ['ACTIVE', 'DONE'],
    ],
    ['an empty status list', { ideaStatusFilter: [] }, 'ideaStatusFilter', []],
    [
      'a status list that is no list',
      { issueStatusFilter: 'OPEN' },
      'issueStatusFilter',
      ['OPEN', 'INVESTIGATING', 'BLOCKED', 'DEFERRED'],
    ],
    [
      'a severity list of unknown texts',
      { issueSeverityFilter: ['X'] },
      'issueSeverityFilter',
      ['X'],
    ],
    ['a project filter that is no text', { issueProjectFilter: 4 }, 'issueProjectFilter', null],
    [
      'part of the task fields',
      { taskFields: { parent: false, extra: 1 } },
      'taskFields',
      { project: true, priority: true, dueDate: true, subtasks: true, parent: false, extra: 1 },
    ],
    [
      'task fields that are no record',
      { taskFields: [false] },
      'taskFields',
      defaultSettings.taskFields,
    ],
    // Fields without a rule come through as stored.
    ['a poll interval as stored', { pollSeconds: 7 }, 'pollSeconds', 7],
    ['a theme as stored', { theme: 'sepia' }, 'theme', 'sepia'],
  ])('cleans %s', (_name, record, field, expected) => {
    store(record);
    expect(loadSettings()[field as keyof typeof defaultSettings]).toEqual(expected);
  });

  it('carries unknown keys along, after the fields, and drops the old default-project keys', () => {
    store({ zeta: 1, theme: 'dark', defaultProjectName: 'Old', defaultProjectId: 'p1' });
    const settings = loadSettings() as unknown as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual([...FIELD_ORDER, 'zeta']);
    expect(settings).toMatchObject({ zeta: 1, theme: 'dark' });
    expect(settings).not.toHaveProperty('defaultProjectName');
    expect(settings).not.toHaveProperty('defaultProjectId');
  });

  it('does not let a stored "__proto__" key reach any prototype', () => {
    localStorage.setItem(
      SETTINGS_KEY,
      '{"__proto__": {"polluted": true}, "taskFields": {"__proto__": {"polluted": true}}}',
    );
    const settings = loadSettings();
    const copy = Object.assign({}, settings, {
      taskFields: Object.assign({}, settings.taskFields),
    });
    for (const value of [settings, settings.taskFields, copy, copy.taskFields, {}]) {
      expect((value as { polluted?: boolean }).polluted).toBeUndefined();
    }
    expect(Object.keys(settings)).toEqual(FIELD_ORDER);
    expect(Object.getPrototypeOf(settings)).toBe(Object.prototype);
  });

  it.each<[string, object, unknown]>([
    ['the stored legacy field', { legacyDefaultProjectId: 'p2', defaultProjectId: 'p1' }, 'p2'],
    ['the old field when there is no legacy field', { defaultProjectId: 'p1' }, 'p1'],
    [
      'null for a legacy field that is no text',
      { legacyDefaultProjectId: 7, defaultProjectId: 'p1' },
      null,
    ],
    ['null for an old field that is no text', { defaultProjectId: 3 }, null],
  ])('fills legacyDefaultProjectId from %s', (_name, record, expected) => {
    store(record);
    expect(loadSettings().legacyDefaultProjectId).toBe(expected);
  });
});

describe('saveSettings', () => {
  it('merges the patch into a fresh read and stores the whole record', () => {
    store({ theme: 'dark', zeta: 'kept' });
    const result = saveSettings({ pollSeconds: 120 });
    expect(result).toMatchObject({ theme: 'dark', pollSeconds: 120, zeta: 'kept' });
    expect(stored()).toEqual(result);
  });

  it('stores a patch unchecked; the next load corrects it', () => {
    expect(saveSettings({ sidebarWidth: 1000 }).sidebarWidth).toBe(1000);
    expect(stored().sidebarWidth).toBe(1000);
    expect(loadSettings().sidebarWidth).toBe(460);
  });

  it('returns the merged record when the write fails', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(saveSettings({ theme: 'light' }).theme).toBe('light');
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
  });

  it('keeps what another window saved in the meantime', () => {
    saveSettings({ theme: 'dark' });
    store({ ...stored(), recentProjectIds: ['from-quick-add'] });
    expect(saveSettings({ pollSeconds: 30 })).toMatchObject({
      theme: 'dark',
      pollSeconds: 30,
      recentProjectIds: ['from-quick-add'],
    });
  });
});

describe('width clamps', () => {
  it.each([
    [clampSidebarWidth, 250.4, 250],
    [clampSidebarWidth, 460.6, 460],
    [clampSidebarWidth, NaN, 240],
    [clampSidebarWidth, Infinity, 240],
    [clampSidebarWidth, null, 240],
    [clampDetailWidth, 319.5, 320],
    [clampDetailWidth, 761, 760],
    [clampDetailWidth, undefined, 432],
  ])('%o of %s is %d', (clamp, value, expected) => {
    expect(clamp(value)).toBe(expected);
  });
});

describe('useSettings', () => {
  it('starts from storage and stores patches through a stable set', () => {
    store({ theme: 'dark' });
    const { result } = renderHook(() => useSettings());
    const set = result.current.set;
    expect(result.current.settings.theme).toBe('dark');
    act(() => {
      set({ pollSeconds: 300 });
    });
    expect(result.current.settings.pollSeconds).toBe(300);
    expect(result.current.set).toBe(set);
    expect(stored().pollSeconds).toBe(300);
  });
});

describe('default project', () => {
  it('is kept per organisation as plain text', () => {
    setDefaultProjectId('o1', 'p1');
    expect(localStorage.getItem(defaultProjectKey('o1'))).toBe('p1');
    expect(localStorage.getItem('veltora.pref.defaultProject.o1')).toBe('p1');
    expect(getDefaultProjectId('o1')).toBe('p1');
    expect(getDefaultProjectId('o2')).toBeNull();
  });

  it.each([null, ''])('is removed by %o and by clearDefaultProjectId', (value) => {
    setDefaultProjectId('o1', 'p1');
    setDefaultProjectId('o1', value);
    expect(getDefaultProjectId('o1')).toBeNull();
    setDefaultProjectId('o1', 'p1');
    clearDefaultProjectId('o1');
    expect(localStorage.getItem(defaultProjectKey('o1'))).toBeNull();
  });

  it('reads as null when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(getDefaultProjectId('o1')).toBeNull();
  });

  it('moves the old default to the first organisation only', () => {
    store({ defaultProjectId: 'p1', defaultProjectName: 'Inbox' });
    migrateLegacyDefaultProject('o1');
    expect(getDefaultProjectId('o1')).toBe('p1');
    expect(stored()).toMatchObject({ legacyDefaultProjectId: null });
    expect(stored()).not.toHaveProperty('defaultProjectId');
    migrateLegacyDefaultProject('o2');
    expect(getDefaultProjectId('o2')).toBeNull();
  });

  it('keeps an organisation’s own default and still clears the old one', () => {
    store({ legacyDefaultProjectId: 'old' });
    setDefaultProjectId('o1', 'mine');
    migrateLegacyDefaultProject('o1');
    expect(getDefaultProjectId('o1')).toBe('mine');
    expect(loadSettings().legacyDefaultProjectId).toBeNull();
  });

  it('changes nothing without an old default', () => {
    migrateLegacyDefaultProject('o1');
    expect(localStorage.length).toBe(0);
  });
});

describe('My Day pins', () => {
  it('belong to their day', () => {
    saveMyDayPins('2025-03-10', ['a', 'b']);
    expect(loadMyDayPins('2025-03-10')).toEqual(['a', 'b']);
    expect(loadMyDayPins('2025-03-11')).toEqual([]);
  });

  it('toggle on and off, and a new day starts a new list', () => {
    expect(toggleMyDayPin('2025-03-10', 'a')).toEqual(['a']);
    expect(toggleMyDayPin('2025-03-10', 'b')).toEqual(['a', 'b']);
    expect(toggleMyDayPin('2025-03-10', 'a')).toEqual(['b']);
    expect(toggleMyDayPin('2025-03-11', 'c')).toEqual(['c']);
    expect(JSON.parse(localStorage.getItem('veltora.myday')!)).toEqual({
      date: '2025-03-11',
      ids: ['c'],
    });
  });

  it.each([
    ['unparsable', '{x'],
    ['no object', '["a"]'],
    ['ids no list', '{"date":"2025-03-10","ids":"a"}'],
  ])('read as empty when %s', (_name, text) => {
    localStorage.setItem('veltora.myday', text);
    expect(loadMyDayPins('2025-03-10')).toEqual([]);
  });

  it('keep only the text ids', () => {
    localStorage.setItem('veltora.myday', '{"date":"2025-03-10","ids":["a",1,null,"b"]}');
    expect(loadMyDayPins('2025-03-10')).toEqual(['a', 'b']);
  });
});

describe('purgeOrgData', () => {
  it('removes the organisation’s local data and the pins, and keeps the settings', () => {
    store({ theme: 'dark', recentProjectIds: ['p1'] });
    const settingsText = localStorage.getItem(SETTINGS_KEY);
    localStorage.setItem('veltora.taskCache.o1', '[]');
    localStorage.setItem('veltora.offlineQueue.o1', '[]');
    localStorage.setItem('veltora.taskCache.o2', '[]');
    saveMyDayPins('2025-03-10', ['a']);
    setDefaultProjectId('o1', 'p1');
    setDefaultProjectId('o2', 'p2');
    const client = { clear: vi.fn() };

    purgeOrgData('o1', client);

    expect(client.clear).toHaveBeenCalledTimes(1);
    for (const key of [
      'veltora.taskCache.o1',
      'veltora.offlineQueue.o1',
      'veltora.myday',
      defaultProjectKey('o1'),
    ]) {
      expect(localStorage.getItem(key)).toBeNull();
    }
    expect(localStorage.getItem('veltora.taskCache.o2')).toBe('[]');
    expect(getDefaultProjectId('o2')).toBe('p2');
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(settingsText);
  });

  it('never throws, whatever fails', () => {
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const client = {
      clear: () => {
        throw new Error('cache gone');
      },
    };
    expect(() => purgeOrgData('o1', client)).not.toThrow();
    expect(() => purgeOrgData('o1')).not.toThrow();
  });
});

describe('date routines', () => {
  it.each([
    [{ dueDate: '2025-03-10T00:00:00.000Z' }, '2025-03-10'],
    [{ dueDate: '2025-03-10' }, '2025-03-10'],
    [{ dueDate: null }, null],
    [{}, null],
  ])('dueYmdOf %o is %s', (task, expected) => {
    expect(dueYmdOf(task)).toBe(expected);
  });

  it('reads a timestamp as a local date', () => {
    useTimeZone('America/Los_Angeles');
    fixClock('2025-03-10T12:00:00Z');
    expect(isOnLocalDay('2025-03-11T02:00:00Z', '2025-03-10')).toBe(true);
    expect(isOnLocalDay('2025-03-11T02:00:00Z', '2025-03-11')).toBe(false);
    expect(isOnLocalDay(null, '2025-03-10')).toBe(false);
    expect(isOnLocalDay('not a time', '2025-03-10')).toBe(false);
  });
});
