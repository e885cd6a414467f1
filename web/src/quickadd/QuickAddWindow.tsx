import { useCallback, useEffect, useRef, useState } from 'react';
import { hideQuickAdd } from '../bridge/quickAdd';
import type { StoredToken } from '../bridge/types';
import { createDesktopClient } from '../data/desktopClient';
import type { RestClient } from '../data/rest/client';
import { pickableProjects, type Project } from '../data/taskModel';
import {
  getDefaultProjectId,
  migrateLegacyDefaultProject,
  setDefaultProjectId,
} from '../data/local/defaultProject';
import { loadSettings, saveSettings } from '../data/local/settings';
import { getCurrentWindow, LogicalSize } from '../bridge/window';
import { AddTaskBox, type NewTask } from '../tasks/AddTaskBox';
import { pushRecentProject } from '../tasks/projectPicker';
import { loadQuickAddSession, quickAddHeight } from './quickAddSession';
import './quickadd.css';

async function logicalInnerSize(): Promise<LogicalSize> {
  const win = getCurrentWindow();
  const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
  return size.toLogical(scale);
}

/**
 * The quick-add window's page: one compact add box for the signed-in organisation. It runs
 * without a query cache and reads the session from the shell each time the window comes up.
 */

/** How long the focus may be away (a held hotkey) before the window hides. */
export const focusLossGraceMs = 300;
export function QuickAddWindow({
  createClient = createDesktopClient,
}: {
  createClient?: (token: StoredToken) => RestClient;
}) {
  const [token, setToken] = useState<StoredToken | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectsFailed, setProjectsFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [loadCount, setLoadCount] = useState(0);
  const baseHeight = useRef<number | null>(null);
  const projectsOrg = useRef<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const clientFor = useRef(createClient);
  useEffect(() => {
    clientFor.current = createClient;
  });

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('quickadd-window');
    return () => root.classList.remove('quickadd-window');
  }, []);

  useEffect(() => {
    let live = true;
    logicalInnerSize().then(
      (size) => {
        if (live) baseHeight.current = size.height;
      },
      (error: unknown) => {
        if (live) {
          console.warn(
            '[quick-add] could not measure the window; menu resizing is disabled:',
            error,
          );
        }
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const resizeForMenu = useCallback(async (open: boolean, menuHeight?: number) => {
    setMenuOpen(open);
    const base = baseHeight.current;
    if (base === null) return;
    try {
      const current = await logicalInnerSize();
      await getCurrentWindow().setSize(
        new LogicalSize(current.width, quickAddHeight(base, open, menuHeight)),
      );
    } catch (error) {
      console.warn('[quick-add] window resize failed:', error);
    }
  }, []);

  const hide = useCallback(async () => {
    await resizeForMenu(false);
    void hideQuickAdd();
  }, [resizeForMenu]);

  // Every raise of the load count reads the session and the projects afresh; a load that was
  // overtaken (or outlived the page) writes nothing.
  useEffect(() => {
    let current = true;
    void (async () => {
      let read: StoredToken | null = null;
      try {
        const answer = await loadQuickAddSession();
        if (!current) return;
        read = answer;
        setToken(answer);
        if (!answer) {
          setProjects([]);
          projectsOrg.current = null;
          setProjectsFailed(false);
          setLoaded(true);
          return;
        }
        if (projectsOrg.current !== answer.org_id) {
          setProjects([]);
          projectsOrg.current = null;
        }
        migrateLegacyDefaultProject(answer.org_id);
        const list = await clientFor.current(answer).listProjects();
        if (!current) return;
        setProjects(pickableProjects(list.projects, getDefaultProjectId(answer.org_id)));
        projectsOrg.current = answer.org_id;
        setProjectsFailed(false);
      } catch (error) {
        if (!current) return;
        if (!read || projectsOrg.current !== read.org_id) {
          setProjects([]);
          projectsOrg.current = null;
        }
        setProjectsFailed(true);
        console.warn('[quick-add] project list fetch failed:', error);
      }
      if (current) setLoaded(true);
    })();
    return () => {
      current = false;
    };
  }, [loadCount]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    // X11 takes the focus away for the moment the hotkey's keys are held (the desktop grabs the
    // keyboard) and hands it back on release: hide only when the focus stays away.
    let pendingHide: ReturnType<typeof setTimeout> | null = null;
    const cancelHide = () => {
      if (pendingHide !== null) clearTimeout(pendingHide);
      pendingHide = null;
    };
    try {
      getCurrentWindow()
        .onFocusChanged((event) => {
          cancelHide();
          if (event.payload) {
            inputRef.current?.focus();
            setLoadCount((n) => n + 1);
          } else {
            pendingHide = setTimeout(() => {
              pendingHide = null;
              if (live) void hide();
            }, focusLossGraceMs);
          }
        })
        .then(
          (stop) => {
            if (live) unlisten = stop;
            else stop();
          },
          () => undefined,
        );
    } catch {
      // Outside the shell there is no window to follow.
    }
    return () => {
      live = false;
      cancelHide();
      unlisten?.();
    };
  }, [hide]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') void hide();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hide]);

  const onCreate = async (fields: NewTask) => {
    if (!token) throw new Error('Not signed in');
    await clientFor.current(token).createTask({
      projectId: fields.projectId,
      title: fields.title,
      description: fields.description,
      dueDate: fields.dueDate,
      priority: fields.priority,
    });
    void hide();
  };

  const orgId = token?.org_id ?? null;
  let body;
  if (!loaded) {
    body = <p className="px-3 py-2 text-sm text-slate-500">Loading…</p>;
  } else if (!token) {
    body = (
      <p className="px-3 py-2 text-sm text-slate-600 dark:text-slate-300">
        Sign in to Veltora Tasks first, then this quick-add works.
      </p>
    );
  } else {
    body = (
      <>
        {projectsFailed && projects.length === 0 ? (
          <p className="px-3 pt-2 text-xs text-amber-700 dark:text-amber-300">
            Could not load your projects. Close this and press the hotkey again to retry.
          </p>
        ) : null}
        <AddTaskBox
          inputRef={inputRef}
          compact
          autoFocus
          projects={projects}
          defaultProjectId={orgId ? getDefaultProjectId(orgId) : null}
          recentProjectIds={loadSettings().recentProjectIds}
          onCreate={onCreate}
          onProjectUsed={(id) =>
            saveSettings({
              recentProjectIds: pushRecentProject(loadSettings().recentProjectIds, id),
            })
          }
          onDefaultProjectChange={(id) => {
            if (orgId) setDefaultProjectId(orgId, id);
          }}
          onProjectMenuOpenChange={(open, height) => void resizeForMenu(open, height)}
        />
      </>
    );
  }

  // The panel is opaque and draws no blur: over the see-through window, a translucent panel
  // repainted in parts (the engine's compositing off) kept showing the frame before.
  return (
    <div
      className={`quickadd-panel mini flex h-screen flex-col ${menuOpen ? 'justify-start' : 'justify-center'} rounded-[0.75rem] border border-slate-200 bg-white p-1 shadow-2xl dark:border-slate-700 dark:bg-slate-900`}
      data-testid="quickadd"
    >
      {body}
    </div>
  );
}
