/** The small cross inside a search box that empties it. Its parent must be positioned. */
export function ClearSearchButton({
  onClear,
  label = 'Clear search',
  className = 'right-4',
}: {
  onClear: () => void;
  label?: string;
  className?: string;
}) {
  return (
    <button
      type="button"
      onClick={onClear}
      aria-label={label}
      title={label}
      data-testid="search-clear"
      className={`absolute top-1/2 -translate-y-1/2 p-1 text-slate-400 hover:text-slate-600 dark:hover:text-slate-200 ${className}`}
    >
      <svg
        viewBox="0 0 24 24"
        className="h-3 w-3"
        fill="none"
        stroke="currentColor"
        strokeWidth="2.5"
        strokeLinecap="round"
        aria-hidden="true"
      >
        <path d="M6 6l12 12M18 6 6 18" />
      </svg>
    </button>
  );
}
