import { useEffect, useMemo, useRef, useState } from 'react';
import { rankByMatch } from '../data/ranking';
import type { PaletteCommand } from './paletteCommands';

export type { PaletteCommand };

export const paletteMaxResults = 12;

/** Keyboard-first jump list over the main window's commands, projects and tasks. */
export function CommandPalette({
  open,
  onClose,
  commands,
  maxResults = paletteMaxResults,
}: {
  open: boolean;
  onClose: () => void;
  commands: readonly PaletteCommand[];
  maxResults?: number;
}) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  // Each opening starts afresh; the box takes the focus once it is in the page.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setQuery('');
      setSelected(0);
    }
  }
  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => inputRef.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, [open]);

  const results = useMemo(
    () => rankByMatch(commands, query, (c) => `${c.label} ${c.hint ?? ''}`).slice(0, maxResults),
    [commands, query, maxResults],
  );

  useEffect(() => {
    if (!open) return;
    const row = listRef.current?.children[selected] as HTMLElement | undefined;
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [open, selected]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (dialogRef.current && !dialogRef.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, onClose]);

  if (!open) return null;

  const run = (command: PaletteCommand) => {
    // Closed first, so a command that opens another screen is not covered by the palette.
    onClose();
    command.run();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(results.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const chosen = results[selected];
      if (chosen) run(chosen);
    }
  };

  const active = results[selected];
  return (
    <div
      data-testid="palette-backdrop"
      className="fixed inset-0 z-50 bg-black/40"
      // A press on the backdrop starts no text selection, which the drag would otherwise carry
      // across the page under it once the palette has closed.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-label="Command palette"
        className="absolute left-1/2 top-[12%] w-[calc(100%-2rem)] max-w-[28rem] -translate-x-1/2 overflow-hidden rounded-xl bg-white shadow-2xl dark:bg-slate-900"
      >
        <input
          ref={inputRef}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-results"
          aria-activedescendant={active ? `palette-opt-${active.id}` : undefined}
          aria-label="Command palette search"
          placeholder="Type a command or search tasks…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
          className="w-full border-b border-slate-200 bg-transparent px-4 py-3 text-sm outline-none dark:border-slate-800"
        />
        <ul
          ref={listRef}
          id="palette-results"
          role="listbox"
          aria-label="Commands"
          className="max-h-[18rem] overflow-y-auto py-1"
        >
          {results.map((command, index) => (
            <li
              key={command.id}
              id={`palette-opt-${command.id}`}
              role="option"
              aria-selected={index === selected}
              className={index === selected ? 'bg-slate-100 dark:bg-slate-800' : ''}
            >
              <button
                type="button"
                tabIndex={-1}
                onClick={() => run(command)}
                className="flex w-full items-center gap-3 px-4 py-2 text-left text-sm"
              >
                <span className="min-w-0 flex-1 truncate">{command.label}</span>
                {command.hint ? (
                  <span className="shrink-0 text-xs text-slate-400">{command.hint}</span>
                ) : null}
              </button>
            </li>
          ))}
        </ul>
        {results.length === 0 ? (
          <p className="px-4 py-3 text-sm text-slate-500 dark:text-slate-400">No matches</p>
        ) : null}
      </div>
    </div>
  );
}
