import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
import type { DueBucket, TaskGroups } from '../data/grouping';
import type { Task } from '../data/taskModel';
import { sectionHeading } from './taskListStyles';
import { revealPadding, scrollingAncestor, stickyInsets, type Insets } from '../ui/stickyInsets';
import { provideRowFocus } from './rowFocus';
import type { SelectionStore } from './selectionStore';
import { estimateRowHeight, ListTaskRow, type RowContext } from './TaskRowList';
import { taskSections } from './taskSections';

type BlockKey = 'top' | 'justAdded' | 'placeholders' | DueBucket | 'notes' | 'completed';

/** One entry of the scrolled list: a block's head (heading, toggle, notes) or one of its rows. */
type Entry = { kind: 'head'; block: BlockKey } | { kind: 'row'; block: BlockKey; task: Task };

interface Block {
  key: BlockKey;
  /** Index of the head entry; the block's rows follow it up to `last`. */
  head: number;
  last: number;
}

interface Layout {
  entries: Entry[];
  blocks: Block[];
  heads: number[];
}

function buildLayout(
  loading: boolean,
  justAdded: readonly Task[],
  groups: TaskGroups,
  completed: readonly Task[],
  completedShown: boolean,
): Layout {
  const entries: Entry[] = [];
  const blocks: Block[] = [];
  const add = (key: BlockKey, rows: readonly Task[] = []) => {
    const head = entries.length;
    entries.push({ kind: 'head', block: key });
    for (const task of rows) entries.push({ kind: 'row', block: key, task });
    blocks.push({ key, head, last: entries.length - 1 });
  };
  add('top');
  if (loading) add('placeholders');
  else {
    if (justAdded.length > 0) add('justAdded', justAdded);
    for (const { key } of taskSections) if (groups[key].length > 0) add(key, groups[key]);
  }
  add('notes');
  if (!loading && completed.length > 0) add('completed', completedShown ? completed : []);
  return { entries, blocks, heads: blocks.map((b) => b.head) };
}

// Before the list has a size of its own (no layout yet, or none at all as in tests), the
// window's height stands in, so the first screenful is drawn rather than nothing.
const observeListRect: typeof observeElementRect = (instance, cb) =>
  observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
  );

/**
 * Where the list starts inside the content of the element that scrolls it (cards, banners, the
 * add box and the search stand above it in the same scrolled column), followed as it moves: when
 * anything before the list on its way up to the scroller changes size, or comes or goes.
 */
function useScrollMargin(
  listRef: { readonly current: HTMLElement | null },
  scroller: () => HTMLElement | null,
): number {
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    const el = scroller();
    if (!list || !el || el === list) return;
    const update = () => {
      const top =
        list.getBoundingClientRect().top -
        el.getBoundingClientRect().top -
        el.clientTop +
        el.scrollTop;
      setMargin((prev) => (Math.abs(prev - top) < 1 ? prev : Math.round(top)));
    };
    update();
    if (typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return;
    const resized = new ResizeObserver(update);
    const watchSizes = () => {
      resized.disconnect();
      for (let node: Element = list; node.parentElement && node !== el; node = node.parentElement) {
        for (const sibling of node.parentElement.children) {
          if (sibling === node) break;
          resized.observe(sibling, { box: 'border-box' });
        }
      }
    };
    watchSizes();
    const added = new MutationObserver(() => {
      watchSizes();
      update();
    });
    for (let node = list.parentElement; node; node = node.parentElement) {
      added.observe(node, { childList: true });
      if (node === el) break;
    }
    return () => {
      resized.disconnect();
      added.disconnect();
    };
  }, [listRef, scroller]);
  return margin;
}

export interface TaskListBodyProps {
  /** Above everything (the offline line). */
  top: ReactNode;
  loading: boolean;
  justAdded: readonly Task[];
  groups: TaskGroups;
  /** The first task of the keyboard's order: selecting it shows the top of the list. */
  firstTaskId?: string | null;
  /** Between the open sections and the Completed section. */
  notes: ReactNode;
  completed: readonly Task[];
  completedShown: boolean;
  onToggleCompleted: () => void;
  row: RowContext;
}

/**
 * The scrolled part of the task list. Only the rows in and near the view are in the page (a list
 * holds up to 1,000 tasks); every block's head stays drawn, so the section headings and their
 * counts are always there. The keyboard selection is scrolled to even before its row is drawn.
 */
export function TaskListBody(props: TaskListBodyProps) {
  const { loading, justAdded, groups, completed, completedShown, row, firstTaskId = null } = props;
  const listRef = useRef<HTMLDivElement>(null);
  const scrollerRef = useRef<HTMLElement | null>(null);
  const scroller = useCallback(() => {
    if (!scrollerRef.current && listRef.current)
      // The nearest scrolling ancestor, else the list itself.
      scrollerRef.current = scrollingAncestor(listRef.current) ?? listRef.current;
    return scrollerRef.current;
  }, []);
  const scrollMargin = useScrollMargin(listRef, scroller);
  // What sticky elements cover of the view, so a row scrolled to is left clear of them (with the
  // list's rounding taken in, see `reveal`).
  const [insets, setInsets] = useState<Insets>({ top: 0, bottom: 0 });
  const layout = useMemo(
    () => buildLayout(loading, justAdded, groups, completed, completedShown),
    [loading, justAdded, groups, completed, completedShown],
  );
  const { entries, heads } = layout;
  const fields = row.fields;

  // The virtualizer re-renders this component itself when the drawn range changes; nothing here
  // is memoised by a compiler, so its unstable methods are fine.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: scroller,
    scrollMargin,
    scrollPaddingStart: insets.top,
    scrollPaddingEnd: insets.bottom,
    estimateSize: useCallback(
      (i: number) => {
        const entry = entries[i];
        if (!entry || entry.kind === 'head') return entry?.block === 'top' ? 0 : 28;
        return estimateRowHeight(entry.task, fields);
      },
      [entries, fields],
    ),
    getItemKey: useCallback(
      (i: number) => {
        const entry = entries[i];
        if (!entry) return i;
        return entry.kind === 'head' ? `head:${entry.block}` : `${entry.block}:${entry.task.id}`;
      },
      [entries],
    ),
    rangeExtractor: useCallback(
      (range: Range) => {
        const drawn = new Set(heads);
        for (const i of defaultRangeExtractor(range)) drawn.add(i);
        return [...drawn].sort((a, b) => a - b);
      },
      [heads],
    ),
    observeElementRect: observeListRect,
    overscan: 8,
  });

  // Scrolls to an entry, clear of whatever sticks over the view there (the list header, say).
  // The virtualizer keeps the list's offset, the view's height and every row's size in whole
  // pixels while the page lays them out in fractions; its paddings take in the difference, so
  // the row lands wholly inside the view. With `showTop`, the list's top is shown instead when
  // the row is wholly seen there too.
  const reveal = (index: number, showTop = false) => {
    const list = listRef.current;
    const el = scroller();
    if (!list || !el) return;
    const at = list.querySelector(`[data-index="${index}"]`) ?? list;
    let next: Insets = { top: 0, bottom: 0 };
    if (el !== list) {
      const box = el.getBoundingClientRect();
      const viewHeight = box.height - (el.offsetHeight - el.clientHeight);
      const contentTop = box.top + el.clientTop - el.scrollTop;
      const listOffset = list.getBoundingClientRect().top - contentTop;
      const item = virtualizer.measurementsCache[index];
      // Drawn sizes are rounded to the nearest pixel, so an undrawn row is at most half over.
      const rowExcess = at !== list && item ? at.getBoundingClientRect().height - item.size : 0.5;
      const covered = stickyInsets(at, el);
      if (showTop && item) {
        const bottomAtTop = listOffset + item.end - virtualizer.options.scrollMargin + rowExcess;
        if (bottomAtTop <= viewHeight - covered.bottom) {
          virtualizer.scrollToOffset(0);
          return;
        }
      }
      next = revealPadding(covered, {
        listOffset: listOffset - virtualizer.options.scrollMargin,
        rowExcess,
        viewExcess: el.clientHeight - viewHeight,
      });
    }
    setInsets((prev) => (prev.top === next.top && prev.bottom === next.bottom ? prev : next));
    // The state reaches the virtualizer's options with the next render; this scroll needs them now.
    virtualizer.setOptions({
      ...virtualizer.options,
      scrollPaddingStart: next.top,
      scrollPaddingEnd: next.bottom,
    });
    virtualizer.scrollToIndex(index, { align: 'auto' });
  };
  const revealRef = useRef(reveal);
  useLayoutEffect(() => {
    revealRef.current = reveal;
  });

  const dropFocusUnless = useRowFocus(listRef, entries, revealRef);
  useScrollToSelection(revealRef, entries, row.selection, dropFocusUnless, firstTaskId);

  return (
    <div ref={listRef} className="min-h-0 flex-1 pb-4" data-testid="task-list">
      <Blocks {...props} layout={layout} virtualizer={virtualizer} />
    </div>
  );
}

type RevealRef = { readonly current: (index: number, showTop?: boolean) => void };

/** The index of the task's row, or -1; the Completed section's rows only when `anyBlock`. */
function rowIndexOf(entries: readonly Entry[], taskId: string, anyBlock: boolean): number {
  return entries.findIndex(
    (e) => e.kind === 'row' && (anyBlock || e.block !== 'completed') && e.task.id === taskId,
  );
}

function useScrollToSelection(
  revealRef: RevealRef,
  entries: readonly Entry[],
  selection: SelectionStore,
  dropFocusUnless: (taskId: string) => void,
  firstTaskId: string | null,
) {
  // Scroll once per new selection; later changes of the list leave the scroll position alone.
  // The selection is followed through its store, so moving it never renders the whole list.
  const scrolledTo = useRef<string | null>(null);
  useEffect(() => {
    const follow = () => {
      const selectedId = selection.get();
      if (!selectedId || scrolledTo.current === selectedId) return;
      const index = rowIndexOf(entries, selectedId, false);
      if (index < 0) return;
      scrolledTo.current = selectedId;
      // A row waiting for the focus gives way to a selection made since.
      dropFocusUnless(selectedId);
      revealRef.current(index, selectedId === firstTaskId);
    };
    follow();
    return selection.subscribe(follow);
  }, [revealRef, entries, selection, dropFocusUnless, firstTaskId]);
}

/**
 * Takes the requests to focus a task's row (closing its detail hands the focus back to it): the
 * row is scrolled into view and focused as soon as it is drawn.
 */
function useRowFocus(
  listRef: { readonly current: HTMLElement | null },
  entries: readonly Entry[],
  revealRef: RevealRef,
): (taskId: string) => void {
  const pending = useRef<string | null>(null);
  const focusIfDrawn = useCallback(() => {
    const taskId = pending.current;
    if (!taskId) return;
    const rows = listRef.current?.querySelectorAll<HTMLElement>('[data-testid="task-row"]') ?? [];
    const row = [...rows].find((r) => r.dataset.taskId === taskId);
    if (!row) return;
    pending.current = null;
    // Already scrolled into view, clear of the sticky header, which a plain focus would not do.
    row.focus({ preventScroll: true });
  }, [listRef]);

  useEffect(
    () =>
      provideRowFocus((taskId) => {
        const index = rowIndexOf(entries, taskId, true);
        if (index < 0) return false;
        pending.current = taskId;
        revealRef.current(index);
        focusIfDrawn();
        return true;
      }),
    [entries, revealRef, focusIfDrawn],
  );
  // A row scrolled to is drawn by the render that follows the scroll.
  useLayoutEffect(focusIfDrawn);
  // A request the user has moved on from never takes the focus later.
  useEffect(() => {
    const drop = () => {
      pending.current = null;
    };
    window.addEventListener('pointerdown', drop, true);
    window.addEventListener('keydown', drop, true);
    return () => {
      window.removeEventListener('pointerdown', drop, true);
      window.removeEventListener('keydown', drop, true);
    };
  }, []);
  return useCallback((taskId: string) => {
    if (pending.current !== taskId) pending.current = null;
  }, []);
}

function Blocks({
  top,
  notes,
  completed,
  completedShown,
  onToggleCompleted,
  row,
  layout,
  virtualizer,
}: TaskListBodyProps & { layout: Layout; virtualizer: Virtualizer<HTMLElement, Element> }) {
  const { entries, blocks } = layout;
  const items = virtualizer.getVirtualItems();
  const at = new Map(items.map((item) => [item.index, item]));
  const total = virtualizer.getTotalSize();
  // Item offsets count from the top of the scrolled content; the blocks sit inside the list.
  const margin = virtualizer.options.scrollMargin;

  const headContent = (key: BlockKey, count: number): ReactNode => {
    switch (key) {
      case 'top':
        return top;
      case 'notes':
        return notes;
      case 'placeholders':
        return (
          <div aria-hidden="true" data-testid="row-placeholders" className="space-y-2 px-4 py-2">
            {[0, 1, 2].map((i) => (
              <div
                key={i}
                className="h-8 animate-pulse rounded-md bg-slate-100 dark:bg-slate-800"
              />
            ))}
          </div>
        );
      case 'justAdded':
        return (
          <h2 className={`${sectionHeading} text-indigo-600 dark:text-indigo-300`}>
            {`Just added · ${count}`}
          </h2>
        );
      case 'completed':
        return (
          <button
            type="button"
            aria-expanded={completedShown}
            onClick={onToggleCompleted}
            className={`${sectionHeading} flex items-center gap-1 text-slate-500`}
          >
            <span aria-hidden="true" className={completedShown ? 'rotate-90' : ''}>
              ›
            </span>
            {`Completed · ${completed.length}`}
          </button>
        );
      default: {
        const heading = taskSections.find((s) => s.key === key)?.heading ?? key;
        return (
          <h2
            className={`${sectionHeading} ${key === 'overdue' ? 'text-red-600 dark:text-red-400' : 'text-slate-500'}`}
          >
            {`${heading} · ${count}`}
          </h2>
        );
      }
    }
  };

  return (
    <div className="relative w-full" style={{ height: total }}>
      {blocks.map((block, n) => {
        const headItem = at.get(block.head);
        if (!headItem) return null;
        const start = headItem.start - margin;
        const next = blocks[n + 1];
        const nextHead = next ? at.get(next.head) : undefined;
        const end = nextHead ? nextHead.start - margin : total;
        const rows = [];
        for (let i = block.head + 1; i <= block.last; i++) {
          const item = at.get(i);
          const entry = entries[i];
          if (!item || entry?.kind !== 'row') continue;
          rows.push(
            <div
              key={item.key}
              data-index={i}
              ref={virtualizer.measureElement}
              className="absolute left-0 right-0 px-2"
              style={{ top: item.start - margin - start }}
            >
              <ListTaskRow
                task={entry.task}
                row={row}
                justAdded={block.key === 'justAdded'}
                inCompleted={block.key === 'completed'}
              />
            </div>,
          );
        }
        const head = (
          <div data-index={block.head} ref={virtualizer.measureElement} className="flow-root">
            {headContent(block.key, block.last - block.head)}
          </div>
        );
        const style = { top: start, height: end - start };
        const sectionKey = block.key;
        if (sectionKey === 'top' || sectionKey === 'notes' || sectionKey === 'placeholders') {
          return (
            <div key={sectionKey} className="absolute left-0 right-0" style={style}>
              {head}
            </div>
          );
        }
        const label = taskSections.find((s) => s.key === sectionKey)?.heading;
        return (
          <section
            key={sectionKey}
            aria-label={label}
            className="absolute left-0 right-0"
            style={style}
          >
            {head}
            {rows}
          </section>
        );
      })}
    </div>
  );
}
