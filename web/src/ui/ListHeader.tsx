import type { ReactNode } from 'react';

/** The sticky title row of a list; only in windows at least 768 px wide. */
export function ListHeader({
  title,
  count,
  meta,
  actions,
}: {
  title: ReactNode;
  count?: string | null;
  meta?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <div className="sticky top-0 z-10 hidden items-center gap-2 bg-white px-4 py-3 dark:bg-slate-950 md:flex">
      {/* Only the title gives way in a narrow column (it is cut with an ellipsis); the labels and
          buttons after it keep their one line. */}
      <h1 className="min-w-0 truncate text-lg font-semibold">{title}</h1>
      {meta ? (
        <div className="flex shrink-0 items-center gap-2 whitespace-nowrap">{meta}</div>
      ) : null}
      {count ? (
        <span className="shrink-0 whitespace-nowrap text-sm text-slate-500 dark:text-slate-400">
          {count}
        </span>
      ) : null}
      {actions ? (
        <div className="ml-auto flex shrink-0 items-center gap-1 whitespace-nowrap">{actions}</div>
      ) : null}
    </div>
  );
}
