// The task list's hot paths at 10,000 tasks (goal: at most 20 ms each). Run with
// `npx vitest bench --run` in web/ (bench/run does); nothing here is pass/fail.

import { bench, describe } from 'vitest';

import { benchRawTasks, benchTasks } from './bench';
import { groupTasks } from './grouping';
import { rankByMatch } from './ranking';
import { normalizeTask } from './taskModel';

const count = 10_000;
const today = '2025-06-15';
const raw = benchRawTasks(count, today);
const tasks = benchTasks(count, today);
const titles = tasks.map((task) => task.title);

// Each case runs for about a second; the figures to read are the mean and p99 in ms.
const options = { time: 1000, warmupTime: 200 };

describe('10,000 tasks (goal <= 20 ms each)', () => {
  bench(
    'normalise + group 10,000 tasks',
    () => {
      groupTasks(
        raw.map((task) => normalizeTask(task)),
        today,
      );
    },
    options,
  );

  // The grouping part of the line above on its own.
  bench(
    'group 10,000 normalised tasks',
    () => {
      groupTasks(tasks, today);
    },
    options,
  );

  // Contiguous matches (most titles) and in-order letters (the rest) both take part.
  bench(
    'rank 10,000 titles, query "review 1"',
    () => {
      rankByMatch(titles, 'review 1', (title) => title);
    },
    options,
  );

  // Few contiguous matches: most titles go through the in-order letter test.
  bench(
    'rank 10,000 titles, query "rvw"',
    () => {
      rankByMatch(titles, 'rvw', (title) => title);
    },
    options,
  );
});
