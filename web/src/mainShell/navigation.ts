// The main window's navigation: which tab shows, how the task list is filtered, what the detail
// pane holds and which screen or overlay is up. A pure reducer, so every rule is testable without
// React; the analytics events an action sends are worked out by `navigationEvents`.

import type { Task } from '../data/taskModel';
import type { FeedbackDraft } from './feedback';

export type TabId = 'tasks' | 'agents' | 'issues' | 'inbox' | 'ideas';

export type IssuesPane =
  { kind: 'list' } | { kind: 'detail'; id: string } | { kind: 'log'; projectId?: string };

export interface NavState {
  tab: TabId;
  settingsOpen: boolean;
  feedbackOpen: boolean;
  feedbackBusy: boolean;
  feedbackSent: boolean;
  feedbackError: string | null;
  feedbackDraft: FeedbackDraft | null;
  feedbackPage: string | null;
  openTaskId: string | null;
  focusSubtasksId: string | null;
  openAgentTaskId: string | null;
  issuesPane: IssuesPane;
  openIdeaId: string | null;
  promotedNotice: string | null;
  paletteOpen: boolean;
  shortcutsOpen: boolean;
  myDayOn: boolean;
  filterProjectId: string | null;
  extraTask: Task | null;
  linkNotice: string | null;
}

export const initialNavState: NavState = {
  tab: 'tasks',
  settingsOpen: false,
  feedbackOpen: false,
  feedbackBusy: false,
  feedbackSent: false,
  feedbackError: null,
  feedbackDraft: null,
  feedbackPage: null,
  openTaskId: null,
  focusSubtasksId: null,
  openAgentTaskId: null,
  issuesPane: { kind: 'list' },
  openIdeaId: null,
  promotedNotice: null,
  paletteOpen: false,
  shortcutsOpen: false,
  myDayOn: false,
  filterProjectId: null,
  extraTask: null,
  linkNotice: null,
};

export type NavAction =
  | { type: 'selectTab'; tab: TabId }
  | { type: 'toggleMyDay' }
  | { type: 'setMyDay'; on: boolean }
  | { type: 'allTasks' }
  | { type: 'setFilterProject'; projectId: string | null }
  /** Palette and sidebar jump to a project: the tasks tab, My Day off, filtered. */
  | { type: 'showProject'; projectId: string }
  | { type: 'openTask'; taskId: string; focusSubtasks?: boolean }
  | { type: 'closeTask' }
  | { type: 'openAgentTask'; taskId: string }
  | { type: 'closeAgentTask' }
  | { type: 'setIssuesPane'; pane: IssuesPane }
  | { type: 'logIssueForProject'; projectId: string }
  | { type: 'openIdea'; ideaId: string }
  | { type: 'closeIdea' }
  | { type: 'setPromotedNotice'; text: string | null }
  | { type: 'openSettings' }
  | { type: 'closeSettings' }
  | { type: 'openFeedback'; draft: FeedbackDraft | null; page: string | null }
  | { type: 'closeFeedback' }
  | { type: 'feedbackSending' }
  | { type: 'feedbackSent' }
  | { type: 'feedbackFailed'; error: string }
  | { type: 'togglePalette' }
  | { type: 'closePalette' }
  | { type: 'openShortcuts' }
  | { type: 'closeShortcuts' }
  | { type: 'setExtraTask'; task: Task | null }
  | { type: 'setLinkNotice'; text: string | null };

/** The text the Ideas tab shows after an idea became a task. */
export function promotedNoticeText(title: string): string {
  return `"${title}" is now a task. It has left your ideas.`;
}

function selectTab(state: NavState, tab: TabId): NavState {
  if (tab === state.tab) return state;
  const next: NavState = { ...state, tab };
  if (state.tab === 'issues') next.issuesPane = { kind: 'list' };
  if (state.tab === 'tasks') {
    next.openTaskId = null;
    next.extraTask = null;
  }
  if (state.tab === 'agents') next.openAgentTaskId = null;
  return next;
}

function setFilterProject(state: NavState, projectId: string | null): NavState {
  return {
    ...state,
    filterProjectId: projectId,
    myDayOn: projectId !== null ? false : state.myDayOn,
  };
}

function setMyDay(state: NavState, on: boolean): NavState {
  return { ...state, myDayOn: on, filterProjectId: on ? null : state.filterProjectId };
}

export function navigationReducer(state: NavState, action: NavAction): NavState {
  switch (action.type) {
    case 'selectTab':
      return selectTab(state, action.tab);
    case 'toggleMyDay':
      if (state.tab === 'tasks' && state.myDayOn) return { ...state, myDayOn: false };
      return setMyDay(selectTab(state, 'tasks'), true);
    case 'setMyDay':
      return setMyDay(state, action.on);
    case 'allTasks':
      return { ...selectTab(state, 'tasks'), myDayOn: false, filterProjectId: null };
    case 'setFilterProject':
      return setFilterProject(state, action.projectId);
    case 'showProject':
      return setFilterProject({ ...selectTab(state, 'tasks'), myDayOn: false }, action.projectId);
    case 'openTask': {
      // A list asks explicitly (true or false); other openers keep a focus that names this task.
      let focus: string | null;
      if (action.focusSubtasks === true) focus = action.taskId;
      else if (action.focusSubtasks === false) focus = null;
      else focus = state.focusSubtasksId === action.taskId ? action.taskId : null;
      return { ...state, openTaskId: action.taskId, focusSubtasksId: focus };
    }
    case 'closeTask':
      return { ...state, openTaskId: null, extraTask: null };
    case 'openAgentTask':
      return { ...state, openAgentTaskId: action.taskId };
    case 'closeAgentTask':
      return { ...state, openAgentTaskId: null };
    case 'setIssuesPane':
      return { ...state, issuesPane: action.pane };
    case 'logIssueForProject':
      return {
        ...selectTab(state, 'issues'),
        issuesPane: { kind: 'log', projectId: action.projectId },
      };
    case 'openIdea':
      return { ...state, openIdeaId: action.ideaId };
    case 'closeIdea':
      return { ...state, openIdeaId: null };
    case 'setPromotedNotice':
      return { ...state, promotedNotice: action.text };
    case 'openSettings':
      return { ...state, settingsOpen: true, paletteOpen: false };
    case 'closeSettings':
      return { ...state, settingsOpen: false };
    case 'openFeedback':
      return {
        ...state,
        feedbackOpen: true,
        feedbackBusy: false,
        feedbackSent: false,
        feedbackError: null,
        feedbackDraft: action.draft,
        feedbackPage: action.page,
        paletteOpen: false,
      };
    case 'closeFeedback':
      return { ...state, feedbackOpen: false };
    case 'feedbackSending':
      return { ...state, feedbackBusy: true, feedbackError: null };
    case 'feedbackSent':
      return { ...state, feedbackBusy: false, feedbackSent: true };
    case 'feedbackFailed':
      return { ...state, feedbackBusy: false, feedbackError: action.error };
    case 'togglePalette':
      return { ...state, paletteOpen: !state.paletteOpen };
    case 'closePalette':
      return { ...state, paletteOpen: false };
    case 'openShortcuts':
      return { ...state, shortcutsOpen: true };
    case 'closeShortcuts':
      return { ...state, shortcutsOpen: false };
    case 'setExtraTask':
      return { ...state, extraTask: action.task };
    case 'setLinkNotice':
      return { ...state, linkNotice: action.text };
  }
}

export interface NavEvent {
  event: string;
  props?: Record<string, unknown>;
}

/** The analytics events an action sends from a state (before the action applies). */
export function navigationEvents(state: NavState, action: NavAction): NavEvent[] {
  const arriving = (tab: TabId): NavEvent[] =>
    tab === 'inbox' && state.tab !== 'inbox' ? [{ event: 'inbox_opened' }] : [];
  switch (action.type) {
    case 'selectTab':
      return arriving(action.tab);
    case 'toggleMyDay':
      return state.tab === 'tasks' && state.myDayOn ? [] : [{ event: 'my_day_toggled' }];
    case 'logIssueForProject':
      return [{ event: 'issue_log_opened_from_project' }];
    case 'togglePalette':
      return state.paletteOpen ? [] : [{ event: 'command_palette_opened' }];
    default:
      return [];
  }
}

export type Screen = 'feedback' | 'settings' | 'shell';

/** Which screen fills the area under the title bar: feedback over Settings over the shell. */
export function screenOf(state: Pick<NavState, 'feedbackOpen' | 'settingsOpen'>): Screen {
  if (state.feedbackOpen) return 'feedback';
  if (state.settingsOpen) return 'settings';
  return 'shell';
}

/**
 * Whether Ctrl+K may toggle the palette: not over Settings, not while a task of My tasks is open
 * (an open agent task or idea does not count), not over an issue detail or the log form.
 */
export function paletteAllowed(
  state: Pick<NavState, 'settingsOpen' | 'openTaskId' | 'tab' | 'issuesPane'>,
  taskOpen: boolean = state.openTaskId !== null,
): boolean {
  if (state.settingsOpen) return false;
  if (taskOpen) return false;
  if (state.tab === 'issues' && state.issuesPane.kind !== 'list') return false;
  return true;
}
