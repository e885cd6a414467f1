import { useRef, useState } from 'react';
import { localYmd, relativeDueLabel } from '../data/dates';
import { isSendableDueDate, openDatePicker } from './detailLogic';

export const noDueDateText = 'No date';
export const dueDateRefusedText =
  "That date can't be saved. Pick a date with the picker or type it in full.";

export interface DueDateFieldProps {
  /** The due date the service holds, YYYY-MM-DD; empty for none. */
  dueDate: string;
  /** The task is done: a past date is then not marked overdue. */
  done: boolean;
  disabled?: boolean;
  /** A click opens the platform's date picker. */
  nativePicker?: boolean;
  /** A date the user picked (null: cleared) that differs from the service's. */
  onChange: (dueDate: string | null) => void;
}

/** What the field holds: its value, and whether its parts make no date yet. */
interface Entry {
  value: string;
  incomplete: boolean;
}

const entryOf = (input: HTMLInputElement): Entry => ({
  value: input.value,
  // Some parts filled and some not: the value reads empty, but nothing was cleared.
  incomplete: input.value === '' && input.validity.badInput,
});

/** A whole date the service takes, or a field cleared on purpose. */
const isSendableEntry = (entry: Entry) =>
  !entry.incomplete && (entry.value === '' || isSendableDueDate(entry.value));

/**
 * The due date of a task. It shows what the service holds, except while the user is in the
 * field; only a whole date the service takes is sent. Left holding anything else (a year 0001
 * from the arrow keys, a date half typed), it goes back to the service's date and says why.
 */
export function DueDateField({
  dueDate,
  done,
  disabled = false,
  nativePicker = false,
  onChange,
}: DueDateFieldProps) {
  const fieldRef = useRef<HTMLInputElement>(null);
  // What the user has in the field while in it; null while the field follows the service.
  const [draft, setDraft] = useState<Entry | null>(null);
  // The last entry handled: one edit may arrive as both an input and a change event.
  const handled = useRef<Entry | null>(null);
  const [refused, setRefused] = useState(false);
  // A new field after a refusal: the engine may keep half-filled parts under an empty value.
  const [generation, setGeneration] = useState(0);

  const shown = draft?.value ?? dueDate;

  const refuse = () => {
    setRefused(true);
    setGeneration((g) => g + 1);
  };

  // Takes an entry not handled yet: sent when it is a whole date (or the field was cleared) that
  // the service does not hold already. Answers whether it was new.
  const take = (entry: Entry): boolean => {
    const last = handled.current;
    if (last && last.value === entry.value && last.incomplete === entry.incomplete) return false;
    handled.current = entry;
    setRefused(false);
    if (isSendableEntry(entry) && entry.value !== dueDate) {
      onChange(entry.value === '' ? null : entry.value);
    }
    return true;
  };

  // The user is out of the field: it follows the service again, and says why when it drops
  // what the user left in it.
  const finish = (entry: Entry) => {
    if (!isSendableEntry(entry)) refuse();
    handled.current = null;
    setDraft(null);
  };

  const update = (input: HTMLInputElement) => {
    const entry = entryOf(input);
    if (!take(entry)) return;
    // Changed from outside the field (no focus to leave): it follows the service at once.
    if (input.ownerDocument.activeElement === input) setDraft(entry);
    else finish(entry);
  };

  // WebKit reports the last part emptied only when the field is left, by then without an event
  // React passes on (the value was empty already): the field's state is read once more here.
  const leave = (input: HTMLInputElement) => {
    const entry = entryOf(input);
    take(entry);
    finish(entry);
  };

  const today = localYmd();
  const label = shown !== '' && (draft === null || isSendableEntry(draft)) ? shown : '';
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
          key={generation}
          ref={fieldRef}
          type="date"
          aria-label="Due date"
          value={shown}
          data-empty={shown === '' ? '' : undefined}
          disabled={disabled}
          onFocus={(e) => {
            if (draft) return;
            handled.current = entryOf(e.currentTarget);
            setDraft(handled.current);
          }}
          onInput={(e) => update(e.currentTarget)}
          onChange={(e) => update(e.currentTarget)}
          onBlur={(e) => leave(e.currentTarget)}
          onClick={() => {
            if (nativePicker) openDatePicker(fieldRef.current);
          }}
          className="peer rounded-md border border-slate-200 bg-white/[0.01] px-2 py-1 text-sm dark:border-slate-700 dark:bg-slate-950/[0.01]"
        />
        {shown === '' ? (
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
      {refused ? (
        <span role="alert" className="text-xs text-red-600 dark:text-red-400">
          {dueDateRefusedText}
        </span>
      ) : null}
    </div>
  );
}
