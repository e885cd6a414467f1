import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
} from 'react';
import { createPortal } from 'react-dom';
import { statusFilterSummary, toggleStatus } from '../data/filters';

export const PORTAL_MENU_WIDTH = 208;
const PORTAL_MENU_ROOM = 320;

export interface TriggerRect {
  top: number;
  bottom: number;
  right: number;
}

/** Where a portal menu goes for a trigger: below it, or above when there is more room there. */
export function portalMenuPosition(
  trigger: TriggerRect,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(trigger.right - PORTAL_MENU_WIDTH, viewport.width - 216));
  const below = viewport.height - trigger.bottom;
  const above = trigger.top;
  if (below < PORTAL_MENU_ROOM && above > below) {
    return { left, top: Math.max(8, trigger.top - Math.min(PORTAL_MENU_ROOM, trigger.top - 8)) };
  }
  return { left, top: trigger.bottom + 4 };
}

export interface StatusFilterMenuProps<S extends string> {
  statuses: readonly S[];
  labels: Partial<Record<S, string>>;
  selected: readonly S[];
  onChange: (next: S[]) => void;
  counts?: Partial<Record<S, number>>;
  compact?: boolean;
  ariaLabel?: string;
  onReset?: () => void;
  resetLabel?: string;
  portalMenu?: boolean;
  plural?: string;
}

/** A multi-select status filter: a trigger with a summary and a menu of checkbox rows. */
export function StatusFilterMenu<S extends string>({
  statuses,
  labels,
  selected,
  onChange,
  counts,
  compact = false,
  ariaLabel = 'Filter by status',
  onReset,
  resetLabel = 'Reset',
  portalMenu = false,
  plural = 'statuses',
}: StatusFilterMenuProps<S>) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const chosenCount = statuses.filter((s) => selected.includes(s)).length;
  const partial = chosenCount > 0 && chosenCount < statuses.length;
  const summary = statusFilterSummary(selected, statuses, labels as Record<string, string>, plural);

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    setPosition(
      portalMenuPosition(trigger.getBoundingClientRect(), {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }, []);

  useLayoutEffect(() => {
    if (!open || !portalMenu) return;
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, portalMenu, place]);

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (rootRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // Used here: the views' own Escape (closing the detail) waits for the next press.
      event.preventDefault();
      setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  const menuBox =
    'max-w-[calc(100vw-1rem)] rounded-lg border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-900';
  const portalStyle: CSSProperties | undefined = position
    ? { position: 'fixed', left: position.left, top: position.top, width: PORTAL_MENU_WIDTH }
    : { position: 'fixed', visibility: 'hidden', width: PORTAL_MENU_WIDTH };

  const menu = (
    <div
      ref={menuRef}
      role="group"
      aria-label={ariaLabel}
      className={
        portalMenu ? `z-50 ${menuBox}` : `absolute right-0 top-full z-30 mt-1 w-52 ${menuBox}`
      }
      style={portalMenu ? portalStyle : undefined}
    >
      {statuses.map((status) => {
        const checked = selected.includes(status);
        const count = counts?.[status];
        return (
          <button
            key={status}
            type="button"
            role="checkbox"
            aria-checked={checked}
            onClick={() => onChange(toggleStatus(selected, status, statuses) as S[])}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800"
          >
            <span
              aria-hidden="true"
              className={`flex h-3.5 w-3.5 shrink-0 items-center justify-center rounded border ${
                checked
                  ? 'border-primary bg-primary text-on-primary'
                  : 'border-slate-300 dark:border-slate-600'
              }`}
            >
              {checked && (
                <svg
                  viewBox="0 0 12 12"
                  className="h-2.5 w-2.5"
                  fill="none"
                  stroke="currentColor"
                  strokeWidth="2"
                >
                  <path d="M2.5 6.5 5 9l4.5-6" />
                </svg>
              )}
            </span>
            <span className="min-w-0 flex-1 truncate">{labels[status] ?? status}</span>
            {typeof count === 'number' && (
              <span className="text-xs text-slate-500 dark:text-slate-400">{count}</span>
            )}
          </button>
        );
      })}
      {onReset && (
        <>
          <div className="my-1 border-t border-slate-200 dark:border-slate-700" />
          <button
            type="button"
            onClick={() => {
              onReset();
              setOpen(false);
            }}
            className="w-full px-3 py-1.5 text-left text-sm text-primary hover:bg-slate-100 dark:hover:bg-slate-800"
          >
            {resetLabel}
          </button>
        </>
      )}
    </div>
  );

  return (
    <div ref={rootRef} className="relative inline-block">
      <button
        ref={triggerRef}
        type="button"
        aria-label={ariaLabel}
        title={ariaLabel}
        aria-haspopup="true"
        aria-expanded={open}
        data-partial={partial || undefined}
        onClick={() => setOpen((o) => !o)}
        className={`flex items-center gap-1.5 rounded-md border ${
          compact ? 'px-2 py-0.5 text-xs' : 'px-2.5 py-1 text-sm'
        } ${
          partial
            ? 'border-primary/40 bg-primary/10 text-primary'
            : 'border-slate-200 text-slate-600 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-300 dark:hover:bg-slate-800'
        }`}
      >
        <svg
          viewBox="0 0 24 24"
          className={compact ? 'h-3 w-3' : 'h-3.5 w-3.5'}
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          strokeLinejoin="round"
          aria-hidden="true"
        >
          <path d="M3 5h18l-7 8.5V19l-4 2v-7.5L3 5z" />
        </svg>
        <span>{summary}</span>
      </button>
      {open && (portalMenu ? createPortal(menu, document.body) : menu)}
    </div>
  );
}
