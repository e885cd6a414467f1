import type { TabId } from './navigation';

/** One tab of the compact tab strip: label, count badge above 0, amber dot on alert. */
export function TabButton({
  id,
  active,
  onSelect,
  label,
  count,
  alert = false,
}: {
  id: TabId;
  active: boolean;
  onSelect: (id: TabId) => void;
  label: string;
  /** Shown above 0; null (not loaded) shows nothing. */
  count?: number | null;
  alert?: boolean;
}) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={() => onSelect(id)}
      className={`tab tab-${id} flex shrink-0 items-center gap-1.5 whitespace-nowrap border-b-2 px-3 py-2 text-sm ${
        active
          ? 'border-primary text-primary'
          : 'border-transparent text-slate-600 hover:text-slate-900 dark:text-slate-300 dark:hover:text-white'
      }`}
    >
      {label}
      {count != null && count > 0 ? (
        <span className="rounded-full bg-slate-100 px-1.5 text-2xs text-slate-600 dark:bg-slate-800 dark:text-slate-300">
          {count}
        </span>
      ) : null}
      {alert ? (
        <span
          role="img"
          aria-label="An agent needs you"
          className="tab-alert h-2 w-2 rounded-full bg-amber-500"
        />
      ) : null}
    </button>
  );
}
