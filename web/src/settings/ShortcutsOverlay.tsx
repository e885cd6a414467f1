// The keyboard-shortcut list. While it is open it owns Escape: the key is taken in the capture
// phase and stopped there, so the view underneath does not also react to it.

import { useEffect, useRef } from 'react';
import { shortcutGroups } from './settingsText';
import { CloseIcon } from '../ui/CloseIcon';
import { titleBarHeight } from '../ui/TitleBar';

export function ShortcutsOverlay({ onClose }: { onClose: () => void }) {
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    // The focus goes to the list, so the arrow and page keys scroll it.
    list.current?.focus();
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div
      data-testid="shortcuts-backdrop"
      // Starts below the window's own title bar, so the window can still be moved, minimized and
      // closed while the list is open; the panel is placed within this area.
      className="fixed inset-x-0 bottom-0 z-50 bg-black/40 backdrop-blur-sm"
      style={{ top: titleBarHeight }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Keyboard shortcuts"
        data-view="shortcuts"
        // The title and Close stay put; only the list under them scrolls.
        className="absolute left-1/2 top-[8%] flex max-h-[84%] w-[calc(100%-2rem)] max-w-[30rem] -translate-x-1/2 flex-col rounded-xl bg-white shadow-2xl outline-none dark:bg-slate-900"
      >
        <div className="flex shrink-0 items-center justify-between px-4 pb-3 pt-4">
          <h2 className="text-base font-semibold text-slate-900 dark:text-slate-100">
            Keyboard shortcuts
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded-md p-1 text-slate-500 hover:bg-slate-100 hover:text-slate-800 dark:text-slate-400 dark:hover:bg-slate-800 dark:hover:text-slate-100"
          >
            <CloseIcon />
          </button>
        </div>
        <div
          ref={list}
          data-testid="shortcuts-list"
          tabIndex={-1}
          className="min-h-0 overflow-y-auto px-4 pb-4 outline-none"
        >
          {shortcutGroups.map((group) => (
            <section key={group.title} aria-label={group.title} className="mb-3 last:mb-0">
              <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-slate-500 dark:text-slate-400">
                {group.title}
              </h3>
              <ul>
                {group.rows.map((row) => (
                  <li key={row.keys.join('+') + row.label} className="flex items-center gap-3 py-1">
                    <span className="flex shrink-0 gap-1">
                      {row.keys.map((key) => (
                        <kbd
                          key={key}
                          className="min-w-[1.5rem] rounded border border-slate-300 bg-slate-50 px-1.5 py-0.5 text-center font-sans text-xs text-slate-700 dark:border-slate-700 dark:bg-slate-800 dark:text-slate-200"
                        >
                          {key}
                        </kbd>
                      ))}
                    </span>
                    <span className="text-sm text-slate-700 dark:text-slate-300">{row.label}</span>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
