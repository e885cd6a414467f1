import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MutableRefObject, MouseEvent as ReactMouseEvent } from 'react';
import { localYmd } from '../data/dates';
import { priorityStyle, taskPriorities, type Task, type TaskPriority } from '../data/taskModel';
import { placeMenu, visibleBounds, type MenuPlacement } from '../ui/menuPlacement';
import { noColorDot } from './projectPicker';
import { defaultTaskFields, rowDueLabel, type TaskFields } from './taskRow';
import { useMenuEscape } from '../ui/useMenuEscape';
import { afterEngine, fieldDate, useDateEntry, type DateEntryOptions } from '../ui/useDateEntry';

export type SnoozeWord = 'today' | 'tomorrow' | 'nextWeek';
export interface OpenDetailOptions {
  focus?: 'subtasks';
}

export interface TaskRowProps {
  task: Task;
  mutating: boolean;
  fields?: TaskFields;
  onToggleDone: (task: Task, done: boolean) => void;
  onSnooze: (task: Task, when: SnoozeWord) => void;
  onPickDate?: (task: Task, date: string | null) => void;
  /**
   * The task's due date as the user's last change of it set it, answered by the service or not
   * (null: none); the task's own when not given. "Pick a date…" starts from it and sends only a
   * date that differs from it.
   */
  lastDueDate?: (task: Task) => string | null;
  onSetPriority: (task: Task, priority: TaskPriority) => void;
  onTogglePin?: (task: Task) => void;
  isPinned?: (task: Task) => boolean;
  onCopyLink?: (task: Task) => void;
  onOpenInWeb: (task: Task) => void;
  onDelete?: (task: Task) => void;
  onOpenDetail?: (task: Task, options?: OpenDetailOptions) => void;
  onProjectClick?: (projectId: string) => void;
  justCompleted?: boolean;
  selected?: boolean;
}

/** "<n> subtask(s)"; a button that opens the task at its subtasks when `onOpen` is given. */
export function SubtaskCount({
  count,
  onOpen,
  className = '',
}: {
  count: number;
  onOpen?: () => void;
  className?: string;
}) {
  if (!(count >= 1)) return null;
  const text = `${count} ${count === 1 ? 'subtask' : 'subtasks'}`;
  const style = `underline decoration-dotted underline-offset-2 ${className}`;
  if (!onOpen) {
    return (
      <span title="Open this task at its subtasks" className={style}>
        {text}
      </span>
    );
  }
  return (
    <button
      type="button"
      title="Open this task at its subtasks"
      className={style}
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
    >
      {text}
    </button>
  );
}

// The space between the actions button and its menu (mt-1 / mb-1 at the root font size).
const menuGap = 5;

const menuItem =
  'block w-full rounded px-2 py-1 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800';

function TaskRowView({
  task,
  mutating,
  fields = defaultTaskFields,
  onToggleDone,
  onSnooze,
  onPickDate,
  lastDueDate,
  onSetPriority,
  onTogglePin,
  isPinned,
  onCopyLink,
  onOpenInWeb,
  onDelete,
  onOpenDetail,
  onProjectClick,
  justCompleted = false,
  selected = false,
}: TaskRowProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const menuButtonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const done = task.status === 'DONE';

  // The menu opens below its button, or above it near the bottom of the column, or cut to fit
  // when neither side holds it: placed from its drawn height before it is first painted.
  useLayoutEffect(() => {
    const menu = menuRef.current;
    const button = menuButtonRef.current;
    if (!menuOpen || !menu || !button) return;
    const height = menu.scrollHeight;
    if (height === 0) return;
    setPlacement(
      placeMenu(
        button.getBoundingClientRect(),
        { width: menu.offsetWidth, height },
        visibleBounds(button),
        { gap: menuGap, margin: 8, marginX: 8, preferRight: true },
      ),
    );
  }, [menuOpen]);

  // Counts the openings: a close asked for before the menu was opened again does not close it.
  const openings = useRef(0);
  // The menu holds the date field: it is taken out only once the engine is done with the key,
  // press or calendar choice it is handling, and a press elsewhere lets the field be left first
  // (which sends what was typed in it).
  const closeMenuSoon = (focusButton = false) => {
    const opening = openings.current;
    afterEngine(() => {
      if (openings.current !== opening) return;
      setMenuOpen(false);
      if (focusButton) menuButtonRef.current?.focus();
    });
  };
  const discardDate = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!rowRef.current?.contains(event.target as Node)) closeMenuSoon();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [menuOpen]);
  // Escape closes the menu first, like every menu of the kit; a date being typed is dropped.
  useMenuEscape(
    menuOpen,
    () => {
      discardDate.current?.();
      closeMenuSoon();
    },
    menuButtonRef,
  );

  const act = (action: () => void) => () => {
    action();
    setMenuOpen(false);
  };

  const openSubtasks = task.openSubtaskCount ?? 0;
  const showSubtasks = fields.subtasks && !!task.hasSubtasks;
  const secondLine =
    (fields.project ||
      (fields.subtasks && !!task.hasSubtasks && openSubtasks > 0) ||
      !!task.isRecurring) &&
    (fields.project || fields.subtasks || fields.priority || fields.dueDate);
  const due = fields.dueDate ? rowDueLabel(task, localYmd()) : null;
  const pill = priorityStyle(task.priority);
  // A busy row is drawn at half opacity part by part, not as a whole: a translucent row would be
  // a stacking context of its own, and its menu would then go under the rows below it.
  const busy = mutating ? 'opacity-50' : '';

  const trailing = (
    <>
      {fields.priority ? (
        <span className="flex w-[68px] shrink-0 justify-end">
          {done ? null : (
            <span className={`rounded-full px-2 py-0.5 text-[11px] ${pill.className}`}>
              {pill.label}
            </span>
          )}
        </span>
      ) : null}
      {fields.dueDate ? (
        <span
          data-testid="due-label"
          className={`w-[76px] shrink-0 text-right text-xs ${
            due?.danger ? 'text-red-600 dark:text-red-400' : 'text-slate-500'
          }`}
        >
          {due?.text ?? ''}
        </span>
      ) : null}
    </>
  );

  const onRowClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!onOpenDetail) return;
    const target = event.target as Element;
    if (target.closest('button, a, input, label, [role="menu"]')) return;
    onOpenDetail(task);
  };

  return (
    <div
      ref={rowRef}
      data-testid="task-row"
      data-task-id={task.id}
      // Focusable from code: closing the detail hands the focus back to its row.
      tabIndex={-1}
      aria-selected={selected || undefined}
      onClick={onRowClick}
      className={`group relative flex items-start gap-2 rounded-md px-2 outline-none ${
        fields.parent && task.parent ? 'py-2' : 'py-1.5'
      } ${onOpenDetail ? 'cursor-pointer' : ''} ${
        selected
          ? 'bg-indigo-50 ring-1 ring-inset ring-indigo-300 dark:bg-indigo-500/10'
          : 'hover:bg-slate-50 dark:hover:bg-slate-800/60'
      }`}
    >
      <button
        type="button"
        aria-label={done ? 'Mark not done' : 'Mark done'}
        aria-pressed={done}
        disabled={mutating}
        onClick={() => onToggleDone(task, !done)}
        className={`mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border ${
          done
            ? 'border-green-600 bg-green-600 text-white'
            : 'border-slate-300 dark:border-slate-600'
        } ${justCompleted ? 'cb-pop' : ''} ${busy}`}
      >
        {done ? (
          <svg
            viewBox="0 0 12 12"
            className="h-2.5 w-2.5"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            aria-hidden="true"
          >
            <path d="M2.5 6.5l2.5 2.5 4.5-5" />
          </svg>
        ) : null}
      </button>
      <div className={`min-w-0 flex-1 ${busy}`}>
        {fields.parent && task.parent ? (
          <p className="select-text truncate text-[11px] text-slate-400" title={task.parent.title}>
            {task.parent.title}
          </p>
        ) : null}
        <div className="flex items-center gap-2">
          {onOpenDetail ? (
            <button
              type="button"
              onClick={() => onOpenDetail(task)}
              className={`min-w-0 flex-1 select-text truncate text-left text-sm ${done ? 'text-slate-400 line-through' : ''}`}
            >
              {task.title}
            </button>
          ) : (
            <span
              className={`min-w-0 flex-1 select-text truncate text-sm ${done ? 'text-slate-400 line-through' : ''}`}
            >
              {task.title}
            </span>
          )}
          {secondLine ? null : trailing}
        </div>
        {secondLine ? (
          <div className="mt-0.5 flex items-center gap-2 text-xs text-slate-500">
            {fields.project ? (
              onProjectClick ? (
                <button
                  type="button"
                  title={task.project.name}
                  onClick={() => onProjectClick(task.project.id)}
                  className="flex min-w-0 items-center gap-1 hover:underline"
                >
                  <ProjectDot color={task.project.color} />
                  <span className="truncate">{task.project.name}</span>
                </button>
              ) : (
                <span title={task.project.name} className="flex min-w-0 items-center gap-1">
                  <ProjectDot color={task.project.color} />
                  <span className="truncate">{task.project.name}</span>
                </span>
              )
            ) : null}
            {showSubtasks ? (
              <SubtaskCount
                count={openSubtasks}
                onOpen={onOpenDetail ? () => onOpenDetail(task, { focus: 'subtasks' }) : undefined}
              />
            ) : null}
            {task.isRecurring ? <span title="Recurring">↻</span> : null}
            <span className="ml-auto flex items-center gap-2">{trailing}</span>
          </div>
        ) : null}
      </div>
      <div className="relative shrink-0">
        <button
          ref={menuButtonRef}
          type="button"
          aria-label="Task actions"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => {
            setPlacement(null);
            if (!menuOpen) openings.current += 1;
            setMenuOpen(!menuOpen);
          }}
          // A control: at least 3:1 against the row in both themes, so it is never faded.
          className={`rounded px-1 text-slate-500 hover:text-slate-800 dark:text-slate-400 dark:hover:text-slate-100 ${busy}`}
        >
          ⋯
        </button>
        {menuOpen ? (
          <div
            ref={menuRef}
            role="menu"
            className={`absolute z-30 w-52 rounded-lg border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900 ${
              placement && !placement.alignRight ? 'left-0' : 'right-0'
            } ${placement?.up ? 'bottom-full mb-1' : 'top-full mt-1'}`}
            style={
              placement?.maxHeight != null
                ? { maxHeight: placement.maxHeight, overflowY: 'auto' }
                : undefined
            }
          >
            <p className="px-2 pb-0.5 pt-1 text-[11px] font-medium uppercase text-slate-400">
              Snooze to
            </p>
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              onClick={act(() => onSnooze(task, 'today'))}
            >
              Today
            </button>
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              onClick={act(() => onSnooze(task, 'tomorrow'))}
            >
              Tomorrow
            </button>
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              onClick={act(() => onSnooze(task, 'nextWeek'))}
            >
              Next week
            </button>
            {onPickDate ? (
              <PickDateItem
                task={task}
                lastDueDate={lastDueDate}
                onPickDate={onPickDate}
                discardRef={discardDate}
                onDone={(outcome, end) => {
                  // A date chosen, or Enter on one: the menu's work is done.
                  if (end !== 'left' && outcome !== 'refused') closeMenuSoon(true);
                }}
              />
            ) : null}
            <p className="px-2 pb-0.5 pt-2 text-[11px] font-medium uppercase text-slate-400">
              Priority
            </p>
            <div className="flex flex-wrap gap-1 px-2 pb-1">
              {[...taskPriorities].reverse().map((priority) => {
                const style = priorityStyle(priority);
                return (
                  <button
                    key={priority}
                    type="button"
                    role="menuitem"
                    aria-current={task.priority === priority || undefined}
                    onClick={act(() => onSetPriority(task, priority))}
                    className={`rounded-full px-2 py-0.5 text-[11px] ${style.className} ${
                      task.priority === priority ? 'ring-2 ring-offset-1 ring-indigo-400' : ''
                    }`}
                  >
                    {style.label}
                  </button>
                );
              })}
            </div>
            {onTogglePin ? (
              <button
                type="button"
                role="menuitem"
                className={menuItem}
                onClick={act(() => onTogglePin(task))}
              >
                {isPinned?.(task) ? '☀ Remove from My Day' : '☀ Add to My Day'}
              </button>
            ) : null}
            <hr className="my-1 border-slate-100 dark:border-slate-800" />
            {onCopyLink ? (
              <button
                type="button"
                role="menuitem"
                className={menuItem}
                onClick={act(() => onCopyLink(task))}
              >
                Copy link
              </button>
            ) : null}
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              onClick={act(() => onOpenInWeb(task))}
            >
              Open in Veltora
            </button>
            {onDelete ? (
              <>
                <hr className="my-1 border-slate-100 dark:border-slate-800" />
                <button
                  type="button"
                  role="menuitem"
                  className={`${menuItem} text-red-600 dark:text-red-400`}
                  onClick={act(() => onDelete(task))}
                >
                  Delete task
                </button>
              </>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}

/** "Pick a date…": a menu item over a date field the user cannot see, entered like any other. */
function PickDateItem({
  task,
  lastDueDate,
  onPickDate,
  discardRef,
  onDone,
}: {
  task: Task;
  lastDueDate?: (task: Task) => string | null;
  onPickDate: (task: Task, date: string | null) => void;
  discardRef: MutableRefObject<(() => void) | null>;
  onDone: DateEntryOptions['onDone'];
}) {
  const lastWord = () => fieldDate(lastDueDate ? lastDueDate(task) : task.dueDate);
  const entry = useDateEntry({
    lastWord: lastWord(),
    readLastWord: lastWord,
    onSend: (date) => onPickDate(task, date),
    onDone,
  });
  const { discard } = entry;
  useLayoutEffect(() => {
    discardRef.current = discard;
    return () => {
      discardRef.current = null;
    };
  }, [discard, discardRef]);
  return (
    <label role="menuitem" className={`${menuItem} relative cursor-pointer`}>
      Pick a date…
      <input
        {...entry.field}
        type="date"
        aria-label="Pick a date"
        className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
      />
    </label>
  );
}

function ProjectDot({ color }: { color: string | null | undefined }) {
  return (
    <span
      aria-hidden="true"
      data-testid="project-dot"
      className="inline-block h-2 w-2 shrink-0 rounded-full"
      style={{ backgroundColor: color || noColorDot }}
    />
  );
}

/** One task of the list; memoised so a row re-renders only when one of its props changes. */
export const TaskRow = memo(TaskRowView);
