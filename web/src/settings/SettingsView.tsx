// The full-window Settings screen of the main window. Every control saves at once; there is no
// Save or Cancel. Requests started at mount are dropped when the screen closes first.

import { useEffect, useRef, useState } from 'react';
import { getStartupState, setStartupEnabled } from '../bridge/commands';
import type { StartupState } from '../bridge/types';
import { pickableProjects, type Project } from '../data/taskModel';
import { getVersion } from '../bridge/app';
import {
  getNotificationPermission,
  permissionStatusText,
  sendDesktopToast,
  testNotificationText,
  type NotificationPermission,
} from '../streams/notify';
import { ProjectPicker } from '../tasks/ProjectPicker';
import { themeLabels, themeOptions, type Settings, type ThemeChoice } from '../data/local/settings';
import {
  SettingsNote,
  SettingsRow,
  SettingsRowButton,
  SettingsSection,
  SettingsSwitch,
  selectClass,
} from './SettingsControls';
import {
  hotkeyNote,
  hourLabel,
  hours,
  modifierKey,
  pollChoices,
  quietHoursNote,
  startupHint,
  themeNote,
  updatesNote,
} from './settingsText';

import { UpdateRow } from './UpdateRow';

export interface SettingsViewProps {
  settings: Settings;
  projects: readonly Project[];
  onChange: (patch: Partial<Settings>) => void;
  onClose: () => void;
  defaultProjectId: string | null;
  onDefaultProjectChange: (projectId: string | null) => void;
  onSendFeedback?: () => void;
  onReportAiContent?: () => void;
  hotkeyUnavailable?: string | null;
}

const testToastTitle = 'Veltora Tasks';
const testToastBody = 'Test notification. If you can see this, notifications are working.';

function HourSelect({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (hour: number) => void;
}) {
  return (
    <select
      aria-label={label}
      className={selectClass}
      value={value}
      onChange={(e) => onChange(Number(e.target.value))}
    >
      {hours.map((h) => (
        <option key={h} value={h}>
          {hourLabel(h)}
        </option>
      ))}
    </select>
  );
}

function permissionTone(state: NotificationPermission | null): string {
  if (state === null) return 'text-slate-400';
  return state === 'granted'
    ? 'text-emerald-600 dark:text-emerald-400'
    : 'text-amber-600 dark:text-amber-400';
}

export function SettingsView({
  settings,
  projects,
  onChange,
  onClose,
  defaultProjectId,
  onDefaultProjectChange,
  onSendFeedback,
  onReportAiContent,
  hotkeyUnavailable = null,
}: SettingsViewProps) {
  const [startup, setStartup] = useState<StartupState | null>(null);
  const [startupBusy, setStartupBusy] = useState(false);
  const [version, setVersion] = useState('');
  const [permission, setPermission] = useState<NotificationPermission | null>(null);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<string | null>(null);

  const open = useRef(true);
  // The latest record and save, for answers that arrive after a later render.
  const latest = useRef({ settings, onChange });
  useEffect(() => {
    latest.current = { settings, onChange };
  }, [settings, onChange]);

  useEffect(() => {
    open.current = true;
    getVersion().then(
      (v) => {
        if (open.current && typeof v === 'string') setVersion(v);
      },
      () => undefined,
    );
    void getNotificationPermission().then((p) => {
      if (open.current) setPermission(p);
    });
    getStartupState().then(
      (answer) => {
        if (!open.current || !answer) return;
        setStartup(answer);
        if (answer.enabled !== latest.current.settings.launchAtStartup) {
          latest.current.onChange({ launchAtStartup: answer.enabled });
        }
      },
      () => undefined,
    );
    return () => {
      open.current = false;
    };
  }, []);

  const startupOn = startup ? startup.enabled : settings.launchAtStartup;

  const toggleStartup = (next: boolean) => {
    setStartupBusy(true);
    setStartupEnabled(next)
      .then(
        (answer) => {
          if (!open.current || !answer) return;
          setStartup(answer);
          latest.current.onChange({ launchAtStartup: answer.enabled });
        },
        // The switch keeps its position; the system's own settings say why.
        () => undefined,
      )
      .finally(() => {
        if (open.current) setStartupBusy(false);
      });
  };

  const sendTest = async () => {
    setTestResult(null);
    setTesting(true);
    const result = await sendDesktopToast(testToastTitle, testToastBody);
    if (!open.current) return;
    setTestResult(testNotificationText(result));
    const again = await getNotificationPermission();
    if (!open.current) return;
    setPermission(again);
    setTesting(false);
  };

  const permissionText = permissionStatusText(permission);
  const quietNote = quietHoursNote(settings.quietHoursStart, settings.quietHoursEnd);

  return (
    <div data-view="settings" className="flex h-full flex-col overflow-y-auto">
      {/* Opaque: without a blur behind it, a see-through header shows the sections scrolled under it. */}
      <header className="sticky top-0 z-10 border-b border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-950">
        <div className="mx-auto flex max-w-3xl items-center gap-2 px-2">
          <button
            type="button"
            onClick={onClose}
            aria-label="Back"
            className="flex min-h-[44px] items-center rounded-md px-1 text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            <svg
              viewBox="0 0 24 24"
              className="h-5 w-5"
              fill="none"
              stroke="currentColor"
              strokeWidth="2"
              strokeLinecap="round"
              strokeLinejoin="round"
              aria-hidden="true"
            >
              <path d="M15 18 9 12l6-6" />
            </svg>
          </button>
          <h1 className="text-base font-semibold text-slate-900 dark:text-slate-100">Settings</h1>
        </div>
      </header>

      <div className="mx-auto w-full max-w-3xl px-4 py-4">
        <SettingsSection title="Quick add">
          <SettingsRow
            label="Default project"
            hint="Where a quick-added task lands when its text names no project."
          >
            <ProjectPicker
              projects={pickableProjects(projects, defaultProjectId)}
              value={defaultProjectId}
              recentIds={settings.recentProjectIds}
              onChange={onDefaultProjectChange}
              ariaLabel="Default project"
              placeholder="First project"
              portalMenu
            />
          </SettingsRow>
          <SettingsNote tone={hotkeyUnavailable ? 'warning' : 'muted'}>
            {hotkeyNote(hotkeyUnavailable)}
          </SettingsNote>
        </SettingsSection>

        <SettingsSection title="Notifications">
          <SettingsRow
            label="System permission"
            hint="Reminders, agent alerts and inbox pings all need this."
          >
            <span
              data-testid="permission-status"
              className={`text-sm font-medium ${permissionTone(permission)}`}
            >
              {permissionText.label}
            </span>
          </SettingsRow>
          {permissionText.hint ? <SettingsNote>{permissionText.hint}</SettingsNote> : null}
          <div className="px-4 py-3">
            <button
              type="button"
              disabled={testing}
              onClick={() => void sendTest()}
              className="rounded-md border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-60 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
            >
              {testing ? 'Sending...' : 'Send a test notification'}
            </button>
            {testResult ? (
              <p role="status" className="mt-2 text-xs text-slate-600 dark:text-slate-300">
                {testResult}
              </p>
            ) : null}
          </div>
          <SettingsRow label="Quiet hours" hint="No notifications of any kind during this window.">
            <HourSelect
              label="Quiet hours start"
              value={settings.quietHoursStart}
              onChange={(h) => onChange({ quietHoursStart: h })}
            />
            <span className="text-sm text-slate-500">to</span>
            <HourSelect
              label="Quiet hours end"
              value={settings.quietHoursEnd}
              onChange={(h) => onChange({ quietHoursEnd: h })}
            />
          </SettingsRow>
          {quietNote ? <SettingsNote tone="warning">{quietNote}</SettingsNote> : null}
        </SettingsSection>

        <SettingsSection title="Agents">
          <SettingsSwitch
            label="Tell me when an agent is blocked"
            hint="A notification the moment work you delegated gets stuck."
            checked={settings.agentAlertsEnabled}
            onChange={(on) => onChange({ agentAlertsEnabled: on })}
          />
          <SettingsNote>A blocked agent notifies you once, not repeatedly.</SettingsNote>
        </SettingsSection>

        <SettingsSection title="Reminders">
          <SettingsSwitch
            label="Daily reminder"
            hint="A notification with what's due, once a day."
            checked={settings.remindersEnabled}
            onChange={(on) => onChange({ remindersEnabled: on })}
          />
          {settings.remindersEnabled ? (
            <SettingsRow label="Remind at">
              <HourSelect
                label="Remind at"
                value={settings.reminderHour}
                onChange={(h) => onChange({ reminderHour: h })}
              />
            </SettingsRow>
          ) : null}
          <SettingsNote>Reminders are best-effort while the app is running.</SettingsNote>
        </SettingsSection>

        <SettingsSection title="App">
          <SettingsSwitch
            label="Launch at startup"
            hint={startupHint(startup)}
            checked={startupOn}
            disabled={startupBusy || startup?.locked === true}
            onChange={toggleStartup}
          />
          <SettingsRow label="Refresh every">
            <select
              aria-label="Refresh every"
              className={selectClass}
              value={settings.pollSeconds}
              onChange={(e) => onChange({ pollSeconds: Number(e.target.value) })}
            >
              {pollChoices.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </SettingsRow>
          <SettingsRow label="Theme">
            <div className="flex gap-1" role="group" aria-label="Theme">
              {themeOptions.map((choice: ThemeChoice) => {
                const pressed = settings.theme === choice;
                return (
                  <button
                    key={choice}
                    type="button"
                    aria-pressed={pressed}
                    onClick={() => onChange({ theme: choice })}
                    className={`rounded-md px-3 py-1.5 text-sm ${
                      pressed
                        ? 'bg-primary text-on-primary'
                        : 'border border-slate-300 text-slate-700 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800'
                    }`}
                  >
                    {themeLabels[choice]}
                  </button>
                );
              })}
            </div>
          </SettingsRow>
          <SettingsNote>{themeNote}</SettingsNote>
        </SettingsSection>

        <SettingsSection title="AI">
          <SettingsRow
            label="Draft a reply to a blocked agent"
            hint={`On any task with an agent: open it, then press Draft a reply (or ${modifierKey}+Shift+D) in the comment box. The draft is inserted for you to edit, never sent.`}
          />
          <SettingsRow
            label="Understand what you type"
            hint={
              'The sparkle button beside "Add a task" turns e.g. "ship the beta by Friday, high priority" into a dated, prioritized task.'
            }
          />
          <SettingsRow
            label="Suggest where to start"
            hint={
              'At the top of your task list, "What should I focus on?" writes a short brief from your overdue work and anything an agent is waiting on.'
            }
          />
          <SettingsNote>
            Drafts are limited to 40 a day per person and 5 an hour per task, and these features
            spend your organization&apos;s AI allowance. You are warned before a limit, and told
            when a reached one lifts.
          </SettingsNote>
          {onReportAiContent ? (
            <SettingsRowButton label="Report AI content" onClick={onReportAiContent} />
          ) : null}
          <SettingsNote>
            Tell us about anything the AI generated that seemed wrong or inappropriate. You can also
            report a specific answer from the Report link beside it.
          </SettingsNote>
        </SettingsSection>

        <SettingsSection title="About">
          <SettingsRow label="Veltora Tasks" hint={version ? `Version ${version}` : undefined} />
          {updatesNote ? <SettingsNote>{updatesNote}</SettingsNote> : null}
          <UpdateRow />
          {onSendFeedback ? (
            <SettingsRowButton label="Send feedback" onClick={onSendFeedback} />
          ) : null}
        </SettingsSection>
      </div>
    </div>
  );
}
