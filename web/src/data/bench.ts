// Inputs for the grouping and ranking benchmarks: a deterministic list of service-shaped tasks
// spread over every bucket, normalised the way the client normalises them.

import { addDaysYmd } from './dates';
import { normalizeTask, type Task } from './taskModel';

const statuses = ['TODO', 'IN_PROGRESS', 'REVIEW', 'BLOCKED', 'DONE'];
const priorities = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'];
const words = [
  'plan',
  'review',
  'ship',
  'call',
  'draft',
  'fix',
  'invoice',
  'roadmap',
  'deck',
  'notes',
];

/**
 * `count` tasks as the service sends them (before normalising), due from 20 days before `today`
 * to 40 days after it, some undated or done.
 */
export function benchRawTasks(count: number, today: string): Record<string, unknown>[] {
  let seed = 42;
  const next = () => {
    // A small linear congruential generator: the same list on every run.
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
  return Array.from({ length: count }, (_, i) => {
    const undated = next() < 0.2;
    const status = pick(statuses);
    return {
      id: `bench-${i}`,
      title: `${pick(words)} ${pick(words)} ${i}`,
      status,
      priority: pick(priorities),
      dueDate: undated ? null : addDaysYmd(today, Math.floor(next() * 60) - 20),
      completedAt:
        status === 'DONE' ? new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString() : null,
      projectId: `p${i % 12}`,
      projectName: `Project ${i % 12}`,
      assignee: { id: 'u1', name: 'Dana Reyes' },
    };
  });
}

/** The tasks of `benchRawTasks`, normalised the way the client normalises them. */
export function benchTasks(count: number, today: string): Task[] {
  return benchRawTasks(count, today).map((raw) => normalizeTask(raw));
}
