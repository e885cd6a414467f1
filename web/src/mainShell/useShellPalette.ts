import { useCallback, useMemo } from 'react';
import { track } from '../bridge/log';
import type { TaskGroups } from '../data/grouping';
import type { Project } from '../data/taskModel';
import type { TabId } from './navigation';
import { revealAddBox } from '../tasks/revealAddBox';
import { buildPaletteCommands } from './paletteCommands';
import type { ShellDispatch } from './useShellNav';

export interface ShellPaletteInput {
  grouped: TaskGroups;
  projects: readonly Project[];
  refresh: () => void;
  selectTab: (tab: TabId) => void;
  openSettings: () => void;
  quickAddRef: { current: HTMLInputElement | null };
  dispatch: ShellDispatch;
}

/** The command palette's commands and its close actions (of the palette and the shortcuts). */
export function useShellPalette(input: ShellPaletteInput) {
  const { grouped, projects, refresh, selectTab, openSettings, quickAddRef, dispatch } = input;
  const focusQuickAdd = useCallback(() => {
    selectTab('tasks');
    // The add box exists only once the tasks tab has rendered.
    setTimeout(() => {
      if (quickAddRef.current) revealAddBox(quickAddRef.current);
    }, 0);
  }, [selectTab, quickAddRef]);
  const commands = useMemo(
    () =>
      // The builder only keeps the callbacks; none of them runs (or reads a ref) during render.
      // eslint-disable-next-line react-hooks/refs
      buildPaletteCommands(grouped, projects, {
        selectTab,
        quickAdd: focusQuickAdd,
        openSettings,
        openShortcuts: () => dispatch({ type: 'openShortcuts' }),
        refresh,
        showProject: (projectId) => dispatch({ type: 'showProject', projectId }),
        openTask: (taskId) => {
          track('task_detail_opened', { source: 'palette' });
          selectTab('tasks');
          dispatch({ type: 'openTask', taskId });
        },
      }),
    [grouped, refresh, projects, selectTab, focusQuickAdd, openSettings, dispatch],
  );
  const closePalette = useCallback(() => dispatch({ type: 'closePalette' }), [dispatch]);
  const closeShortcuts = useCallback(() => dispatch({ type: 'closeShortcuts' }), [dispatch]);
  return { commands, closePalette, closeShortcuts };
}
