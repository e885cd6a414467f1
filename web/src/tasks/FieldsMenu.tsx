import { taskFieldOptions, type TaskFields } from './taskRow';

/** The chooser of the optional row fields. */
export function FieldsMenu({
  open,
  onToggle,
  onClose,
  fields,
  onChange,
}: {
  open: boolean;
  onToggle: () => void;
  onClose: () => void;
  fields: TaskFields;
  onChange: (fields: TaskFields) => void;
}) {
  return (
    <div className="relative">
      <button
        type="button"
        aria-label="Choose visible fields"
        title="Choose which fields to show"
        aria-expanded={open}
        onClick={onToggle}
        className="rounded-md p-1.5 text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-800"
      >
        <svg
          viewBox="0 0 24 24"
          className="h-4 w-4"
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          aria-hidden="true"
        >
          <path d="M4 6h16M4 12h10M4 18h6" strokeLinecap="round" />
        </svg>
      </button>
      {open ? (
        <>
          <div className="fixed inset-0 z-40" data-testid="fields-backdrop" onMouseDown={onClose} />
          <div className="absolute right-0 z-50 mt-1 w-48 rounded-lg border border-slate-200 bg-white p-2 text-sm shadow-lg dark:border-slate-700 dark:bg-slate-900">
            <p className="px-1 pb-1 text-xs font-medium text-slate-500">Show fields</p>
            {taskFieldOptions.map((option) => (
              <label
                key={String(option.key)}
                className="flex items-center gap-2 rounded px-1 py-1 hover:bg-slate-50 dark:hover:bg-slate-800"
              >
                <input
                  type="checkbox"
                  checked={fields[option.key]}
                  onChange={(e) => onChange({ ...fields, [option.key]: e.target.checked })}
                />
                {option.label}
              </label>
            ))}
          </div>
        </>
      ) : null}
    </div>
  );
}
