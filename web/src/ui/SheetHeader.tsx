import type { ReactNode } from 'react';

/** The sticky header of a detail sheet: back button with the title, then the actions. */
export function SheetHeader({
  title,
  onBack,
  actions,
  testId,
}: {
  title: ReactNode;
  onBack: () => void;
  actions?: ReactNode;
  testId?: string;
}) {
  return (
    <div
      // Opaque: without a blur behind it, a see-through header shows the sheet scrolled under it.
      className="sticky top-0 z-10 border-b border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-950"
      style={{ paddingTop: 'var(--sheet-safe-top, 0px)' }}
    >
      <div className="mx-auto flex max-w-3xl items-center gap-2 px-2">
        <button
          type="button"
          onClick={onBack}
          aria-label="Back"
          data-testid={testId}
          className="flex min-h-[44px] min-w-0 items-center gap-1 rounded-md px-1 text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800"
        >
          <svg
            viewBox="0 0 24 24"
            className="h-5 w-5 shrink-0"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="M15 18 9 12l6-6" />
          </svg>
          <span className="truncate text-sm">{title}</span>
        </button>
        {actions ? <div className="ml-auto flex items-center gap-1">{actions}</div> : null}
      </div>
    </div>
  );
}
