// Class names the task list's parts share.

export const sectionHeading = 'px-4 pb-1 pt-3 text-xs font-semibold uppercase tracking-wide';
export const smallButton =
  'rounded-md border border-slate-200 px-2 py-1 text-xs hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800';
