// What the signed-in shell hands the parts it renders (tab content, detail pane, the screens that
// replace it): one record instead of the same long list of props on each.

import type { StoredToken } from '../bridge/types';
import type { Settings } from '../data/local/settings';
import type { NavState, TabId } from './navigation';
import type { FeedbackHost } from './useFeedbackHost';
import type { MainWindowWiring } from './useMainWindowWiring';
import type { ShellData } from './useShellData';
import type { ShellDispatch } from './useShellNav';

export interface ShellContext {
  token: StoredToken;
  orgId: string;
  myUserId: string | null;
  nav: NavState;
  /** The window is wide enough for the sidebar and the list headers. */
  wide: boolean;
  dispatch: ShellDispatch;
  data: ShellData;
  settings: Settings;
  patchSettings: (patch: Partial<Settings>) => unknown;
  saveSetting: <K extends keyof Settings>(key: K) => (value: Settings[K]) => unknown;
  wiring: MainWindowWiring;
  feedback: FeedbackHost;
  defaultProjectId: string | null;
  changeDefaultProject: (projectId: string | null) => void;
  myDayPins: readonly string[];
  togglePin: (taskId: string) => void;
  quickAddRef: { current: HTMLInputElement | null };
  /** A task's detail lies over the task column (below the width that shows it as a column). */
  detailCoversList: boolean;
  selectTab: (tab: TabId) => void;
  setFilterProject: (projectId: string | null) => void;
}
