import { useEffect, useState, type ReactNode } from 'react';
import {
  DRAG_REGION_ATTRIBUTE,
  getCurrentWindow,
  scopedUnlisten,
  type ShellWindow,
} from '../bridge/window';
import { BrandMark } from './BrandMark';

/** The current window's handle, or null outside the shell or when it cannot be had. */
export async function getCurrentWindowSafe(): Promise<ShellWindow | null> {
  try {
    return await Promise.resolve(getCurrentWindow());
  } catch {
    return null;
  }
}

/** Layers that must leave the window's buttons and drag region reachable start below this. */
export const titleBarHeight = '2.75rem';

const ignore = () => undefined;

async function withWindow(operation: (win: ShellWindow) => Promise<void>): Promise<void> {
  const win = await getCurrentWindowSafe();
  if (win) await operation(win).catch(ignore);
}

export function WindowButton({
  label,
  onClick,
  danger = false,
  children,
}: {
  label: string;
  onClick: () => void;
  danger?: boolean;
  children?: ReactNode;
}) {
  const hover = danger
    ? 'hover:bg-red-600 hover:text-white'
    : 'hover:bg-slate-100 dark:hover:bg-slate-800';
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`titlebar-btn inline-flex h-full w-[46px] items-center justify-center text-slate-500 dark:text-slate-400 ${hover}`}
    >
      <svg
        width="18"
        height="18"
        viewBox="0 0 20 20"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.2"
        aria-hidden="true"
      >
        {children}
      </svg>
    </button>
  );
}

/**
 * The main window's own title bar (the window has no system frame): pressing on the bar moves
 * the window, double-clicking it maximizes, and the three window buttons sit at the right.
 */
export function TitleBar() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let active = true;
    let stopListening: (() => void) | null = null;
    const refresh = (win: ShellWindow) => {
      win.isMaximized().then((value) => {
        if (active) setMaximized(value === true);
      }, ignore);
    };
    void getCurrentWindowSafe().then((win) => {
      if (!win || !active) return;
      refresh(win);
      // Maximizing by any means (button, double click, the desktop's snapping) resizes the window.
      stopListening = scopedUnlisten(win.onResized(() => refresh(win)));
    });
    return () => {
      active = false;
      stopListening?.();
    };
  }, []);

  return (
    <header
      {...{ [DRAG_REGION_ATTRIBUTE]: '' }}
      style={{ height: titleBarHeight }}
      className="titlebar flex shrink-0 select-none items-center border-b border-slate-200 bg-white pl-3 dark:border-slate-800 dark:bg-slate-900"
    >
      <div className="pointer-events-none flex min-w-0 flex-1 items-center gap-2">
        <BrandMark className="h-5 w-5 shrink-0" />
        <span className="truncate text-xs text-slate-500 dark:text-slate-400">Veltora Tasks</span>
      </div>
      <div className="flex h-full shrink-0">
        <WindowButton label="Minimize" onClick={() => void withWindow((w) => w.minimize())}>
          <path d="M5 10h10" />
        </WindowButton>
        <WindowButton
          label={maximized ? 'Restore' : 'Maximize'}
          onClick={() => void withWindow((w) => w.toggleMaximize())}
        >
          {maximized ? (
            <>
              <rect x="5" y="7.5" width="7.5" height="7.5" />
              <path d="M7.5 7.5V5H15v7.5h-2.5" />
            </>
          ) : (
            <rect x="5.5" y="5.5" width="9" height="9" />
          )}
        </WindowButton>
        <WindowButton label="Close" danger onClick={() => void withWindow((w) => w.close())}>
          <path d="M5.5 5.5l9 9M14.5 5.5l-9 9" />
        </WindowButton>
      </div>
    </header>
  );
}
