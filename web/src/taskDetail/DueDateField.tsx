import { isSendableDueDate, localYmd, relativeDueLabel } from '../data/dates';
import { useDateEntry } from '../ui/useDateEntry';
import { openDatePicker } from './detailLogic';

export const noDueDateText = 'No date';
export const dueDateRefusedText =
  "That date can't be saved. Pick a date with the picker or type it in full.";

export interface DueDateFieldProps {
  /**
   * The field's last word, YYYY-MM-DD or empty for none: the date the user's last change set
   * while the service has not answered it, else the service's.
   */
  dueDate: string;
  /** The task is done: a past date is then not marked overdue. */
  done: boolean;
  disabled?: boolean;
  /** A click opens the platform's date picker. */
  nativePicker?: boolean;
  /** A date the user is done with (null: cleared) that differs from the last word. */
  onChange: (dueDate: string | null) => void;
}

/**
 * The due date of a task. A date chosen in the calendar is sent at once; a date typed with the
 * keys when the user is done with it (Enter, or leaving the field), if it is a whole date the
 * service takes: otherwise the field goes back to its last word and says why. Escape while typing
 * puts the last word back.
 */
export function DueDateField({
  dueDate,
  done,
  disabled = false,
  nativePicker = false,
  onChange,
}: DueDateFieldProps) {
  const entry = useDateEntry({ lastWord: dueDate, onSend: onChange });
  const { shown } = entry;

  const today = localYmd();
  // No day is named for a date being typed that would not be kept.
  const label = entry.typing && !isSendableDueDate(shown.value) ? '' : shown.value;
  const overdue = !done && label !== '' && label < today;

  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
      {/* Empty, the engine would still draw a date (WebKit today's) that reads as set: it is
          not drawn while the field is left, and a mark of ours says there is none (index.css).
          In the field, WebKit draws its parts that hold nothing lighter or darker than the text
          as the text is darker or lighter than the field's own background, read without its
          transparency: a transparent field reads as black and its empty parts came out as dark
          as a date. A background of the sheet's colour, all but transparent, greys them. */}
      <div className="relative">
        <input
          {...entry.field}
          type="date"
          aria-label="Due date"
          data-empty={shown.value === '' ? '' : undefined}
          disabled={disabled}
          onClick={(e) => {
            if (nativePicker) openDatePicker(e.currentTarget);
          }}
          className="peer rounded-md border border-slate-200 bg-white/[0.01] px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950/[0.01]"
        />
        {shown.value === '' ? (
          <span
            aria-hidden="true"
            className="pointer-events-none absolute inset-y-0 left-px flex items-center px-2 text-sm text-slate-400 peer-focus:hidden"
          >
            {noDueDateText}
          </span>
        ) : null}
      </div>
      {label ? (
        <span
          className={`text-xs ${overdue ? 'text-red-600 dark:text-red-400' : 'text-slate-500'}`}
        >
          {relativeDueLabel(label, today)}
        </span>
      ) : null}
      {entry.refused ? (
        <span role="alert" className="text-xs text-red-600 dark:text-red-400">
          {dueDateRefusedText}
        </span>
      ) : null}
    </div>
  );
}
