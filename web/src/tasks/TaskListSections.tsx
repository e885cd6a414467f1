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

/** The element that scrolls the list: the nearest scrolling ancestor, else the list itself. */
function scrollParent(list: HTMLElement): HTMLElement {
  for (let el = list.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === 'auto' || overflowY === 'scroll') return el;
  }
  return list;
}

/**
 * Where the list starts inside the content of the element that scrolls it (the add box, cards and
 * search stand above it in the same scrolled column), kept current as anything there resizes.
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
      const top = list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
      setMargin((prev) => (Math.abs(prev - top) < 1 ? prev : Math.round(top)));
    };
    update();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(update);
    observer.observe(el.firstElementChild ?? el);
    return () => observer.disconnect();
  }, [listRef, scroller]);
  return margin;
}

export interface TaskListBodyProps {
  /** Above everything (the offline line). */
  top: ReactNode;
  loading: boolean;
  justAdded: readonly Task[];
  groups: TaskGroups;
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
  const { loading, justAdded, groups, completed, completedShown, row } = props;
  const listRef = useRef<HTMLDivElement>(null);
  const scrollerRef = useRef<HTMLElement | null>(null);
  const scroller = useCallback(() => {
    if (!scrollerRef.current && listRef.current)
      scrollerRef.current = scrollParent(listRef.current);
    return scrollerRef.current;
  }, []);
  const scrollMargin = useScrollMargin(listRef, scroller);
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

  useScrollToSelection(virtualizer, entries, row.selection);

  return (
    <div ref={listRef} className="min-h-0 flex-1 pb-4" data-testid="task-list">
      <Blocks {...props} layout={layout} virtualizer={virtualizer} />
    </div>
  );
}

function useScrollToSelection(
  virtualizer: Virtualizer<HTMLElement, Element>,
  entries: readonly Entry[],
  selection: SelectionStore,
) {
  // Scroll once per new selection; later changes of the list leave the scroll position alone.
  // The selection is followed through its store, so moving it never renders the whole list.
  const scrolledTo = useRef<string | null>(null);
  useEffect(() => {
    const follow = () => {
      const selectedId = selection.get();
      if (!selectedId || scrolledTo.current === selectedId) return;
      const index = entries.findIndex(
        (e) => e.kind === 'row' && e.block !== 'completed' && e.task.id === selectedId,
      );
      if (index < 0) return;
      scrolledTo.current = selectedId;
      virtualizer.scrollToIndex(index, { align: 'auto' });
    };
    follow();
    return selection.subscribe(follow);
  }, [virtualizer, entries, selection]);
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
