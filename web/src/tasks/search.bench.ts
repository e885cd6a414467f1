// The task list's search at its largest list, 1,000 tasks (goal: a few ms per keystroke). Each
// case is one keystroke's work: the search over the grouped tasks, and everything the list works
// out from it (project and My Day narrowing off, the just-added strip, the j/k order). Run with
// `npx vitest bench --run` in web/ (bench/run does); nothing here is pass/fail.

import { bench, describe } from 'vitest';

import { benchTasks } from '../data/bench';
import { filterTaskGroups, groupTasks } from '../data/grouping';
import { visibleTaskList } from './taskSections';

const today = '2025-06-15';
const grouped = groupTasks(benchTasks(1_000, today), today);
const options = { time: 1000, warmupTime: 200 };

// Typing "review 1" one letter at a time, then widening it again with Backspace.
const typed = 'review 1';
const keystrokes = [
  ...Array.from(typed, (_, i) => typed.slice(0, i + 1)),
  ...Array.from(typed, (_, i) => typed.slice(0, typed.length - 1 - i)),
];

describe('search over 1,000 tasks (goal <= a few ms per keystroke)', () => {
  bench(
    `filter the groups, ${keystrokes.length} keystrokes (figure / ${keystrokes.length} = one)`,
    () => {
      for (const query of keystrokes) filterTaskGroups(grouped, query);
    },
    options,
  );

  bench(
    'visible list for one keystroke ("rev")',
    () => {
      visibleTaskList({
        grouped,
        projectGrouped: null,
        filterProjectId: null,
        myDayOn: false,
        myDayIds: new Set(),
        search: 'rev',
        justAddedIds: ['bench-3', 'bench-7'],
      });
    },
    options,
  );
});
