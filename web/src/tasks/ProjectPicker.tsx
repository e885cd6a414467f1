import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { CSSProperties, KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import type { Project } from '../data/taskModel';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import {
  compactMenuWidth,
  noColorDot,
  portalMenuPlacement,
  projectPickerEntries,
  type MenuPlacement,
} from './projectPicker';

export interface ProjectPickerProps {
  projects: readonly Pick<Project, 'id' | 'name' | 'color'>[];
  value: string | null;
  onChange: (id: string | null) => void;
  recentIds?: readonly string[];
  allowAll?: boolean;
  sentinelLabel?: string;
  disabled?: boolean;
  compact?: boolean;
  ariaLabel?: string;
  placeholder?: string;
  triggerClassName?: string;
  portalMenu?: boolean;
  primaryIds?: ReadonlySet<string> | null;
  onOpenChange?: (open: boolean, menuHeight?: number) => void;
}

function Dot({ color }: { color: string }) {
  return (
    <span
      aria-hidden="true"
      data-testid="project-dot"
      className="inline-block h-2 w-2 shrink-0 rounded-full"
      style={{ backgroundColor: color }}
    />
  );
}

const emptyIds: readonly string[] = [];

/** The one project dropdown: search, recent projects first, full keyboard control. */
export function ProjectPicker({
  projects,
  value,
  onChange,
  recentIds = emptyIds,
  allowAll = false,
  sentinelLabel = 'All projects',
  disabled = false,
  compact = false,
  ariaLabel = 'Project',
  placeholder = 'Select a project',
  triggerClassName = '',
  portalMenu = false,
  primaryIds,
  onOpenChange,
}: ProjectPickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const openChangeRef = useRef(onOpenChange);
  useLayoutEffect(() => {
    openChangeRef.current = onOpenChange;
  });

  const entries = useMemo(
    () =>
      projectPickerEntries(projects, recentIds, query, allowAll, sentinelLabel, {
        primaryIds: primaryIds ?? null,
      }),
    [projects, recentIds, query, allowAll, sentinelLabel, primaryIds],
  );
  const selected = value === null ? null : (projects.find((p) => p.id === value) ?? null);
  const triggerText = selected ? selected.name : allowAll ? sentinelLabel : placeholder;
  const triggerDot = selected ? selected.color : allowAll && value === null ? noColorDot : null;

  const close = useCallback(() => {
    setOpen(false);
    setQuery('');
  }, []);

  // Told once with a closed menu when first shown, then after every open and close.
  const firstReport = useRef(true);
  useLayoutEffect(() => {
    if (firstReport.current) {
      firstReport.current = false;
      if (!open) {
        openChangeRef.current?.(false, undefined);
        return;
      }
    }
    if (open) openChangeRef.current?.(true, menuRef.current?.offsetHeight ?? 0);
    else openChangeRef.current?.(false, undefined);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    searchRef.current?.focus();
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (!target) return;
      if (rootRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      close();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, close]);

  useLayoutEffect(() => {
    if (!open || !portalMenu) return;
    const place = () => {
      const rect = triggerRef.current?.getBoundingClientRect();
      if (!rect) return;
      setPlacement(
        portalMenuPlacement(rect, { width: window.innerWidth, height: window.innerHeight }),
      );
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, portalMenu]);

  // A shorter list pulls the highlight back inside it.
  const current = Math.min(highlight, Math.max(0, entries.length - 1));
  useEffect(() => {
    if (!open) return;
    const item = listRef.current?.querySelector<HTMLElement>(`[data-index="${current}"]`);
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [open, current]);

  const pick = (id: string | null) => {
    onChange(id);
    close();
  };

  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setHighlight(Math.min(current + 1, entries.length - 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setHighlight(Math.max(current - 1, 0));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const entry = entries[current];
      if (entry) pick(entry.id);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      close();
      triggerRef.current?.focus();
    }
  };

  const menuStyle: CSSProperties = {};
  if (portalMenu && placement) {
    Object.assign(menuStyle, {
      position: 'fixed',
      top: placement.top,
      left: placement.left,
      width: placement.width,
    });
  } else if (compact) {
    menuStyle.width = compactMenuWidth(window.innerWidth);
  }

  let sawRecent = false;
  let headedAll = false;
  const menu = open ? (
    <div
      ref={menuRef}
      data-testid="project-menu"
      style={menuStyle}
      className={`${portalMenu ? 'z-50' : 'absolute left-0 top-full z-40 mt-1'} ${
        !portalMenu && !compact ? 'w-full' : ''
      } rounded-lg border border-slate-200 bg-white p-1 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900`}
    >
      <div className="relative p-1">
        <input
          ref={searchRef}
          type="text"
          value={query}
          placeholder="Search projects…"
          onChange={(e) => {
            // A new query starts at the top.
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onSearchKey}
          className="w-full rounded-md border border-slate-200 bg-transparent px-2 py-1 pr-7 dark:border-slate-700"
        />
        {query ? (
          <ClearSearchButton
            label="Clear project search"
            className="right-2"
            onClear={() => {
              setQuery('');
              setHighlight(0);
              searchRef.current?.focus();
            }}
          />
        ) : null}
      </div>
      <ul
        ref={listRef}
        role="listbox"
        aria-label={ariaLabel}
        className="max-h-[320px] overflow-y-auto"
      >
        {entries.length === 0 ? (
          <li role="presentation" className="px-2 py-2 text-slate-500">
            No projects match “{query}”.
          </li>
        ) : (
          entries.map((entry, index) => {
            const heading =
              entry.section === 'recent' && !sawRecent
                ? 'Recent'
                : entry.section === 'all' && sawRecent && !headedAll
                  ? 'All projects'
                  : null;
            if (entry.section === 'recent') sawRecent = true;
            if (heading === 'All projects') headedAll = true;
            return [
              heading ? (
                <li
                  key={`h-${heading}`}
                  role="presentation"
                  className="px-2 pb-1 pt-2 text-xs font-medium uppercase text-slate-400"
                >
                  {heading}
                </li>
              ) : null,
              <li
                key={entry.id ?? '__all__'}
                role="option"
                data-index={index}
                aria-selected={entry.id === value}
                title={entry.name}
                onMouseEnter={() => setHighlight(index)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(entry.id)}
                className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 ${
                  index === current ? 'bg-slate-100 dark:bg-slate-800' : ''
                } ${entry.id === value ? 'font-medium' : ''}`}
              >
                {entry.section === 'sentinel' ? null : <Dot color={entry.color || noColorDot} />}
                <span className="truncate">{entry.name}</span>
              </li>,
            ];
          })
        )}
      </ul>
    </div>
  ) : null;

  return (
    <div ref={rootRef} className="relative inline-block min-w-0">
      <button
        ref={triggerRef}
        type="button"
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        title={triggerText}
        disabled={disabled || projects.length === 0}
        onClick={() => (open ? close() : (setHighlight(0), setOpen(true)))}
        className={`flex w-full min-w-0 items-center gap-1.5 rounded-md border border-slate-200 ${
          compact ? 'px-1.5 py-0.5 text-xs' : 'px-2 py-1 text-sm'
        } text-left hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800 ${triggerClassName}`}
      >
        {triggerDot ? <Dot color={triggerDot} /> : null}
        <span className="truncate">{triggerText}</span>
      </button>
      {portalMenu && menu ? createPortal(menu, document.body) : menu}
    </div>
  );
}
