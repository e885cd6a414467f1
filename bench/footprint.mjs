// Memory and idle CPU of the whole process tree (the program and its web and network processes)
// against the bare two-view program, measured in turns. Run through bench/run.
//
// Idle CPU is the scheduler's own count of each thread's run time (nanoseconds, where
// /proc/<pid>/stat counts whole 10 ms ticks, too coarse for the few hundredths of a second an
// idle tree uses), and every context switch of a thread is a wake-up: what an idle program should
// have few of, and a count that the machine's load hardly moves.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { barePath, figure, median, pssMiB, tree } from './floor.mjs';

const build = process.argv[2];
const settle = Number(process.env.BENCH_SETTLE_SECONDS ?? 10);
// Idling starts later than the memory is read: for half a minute after its page loaded, the
// engine still collects garbage and compiles now and then, in the bare program as in this one.
const idleFrom = Math.max(settle, Number(process.env.BENCH_IDLE_FROM_SECONDS ?? 40));
const idle = Number(process.env.BENCH_IDLE_SECONDS ?? 20);
const rounds = Number(process.env.BENCH_IDLE_ROUNDS ?? 2);

// Run time (ns) and context switches of every thread of `pids`, by "pid/tid".
function threads(pids) {
  const all = new Map();
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        const switches = ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']
          .map((k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0))
          .reduce((a, b) => a + b);
        all.set(`${pid}/${tid}`, { ns, switches });
      } catch {
        // gone meanwhile
      }
    }
  }
  return all;
}

// What the threads alive at the end did since `before` (threads started meanwhile from zero).
function since(before, after) {
  let ns = 0;
  let wakeups = 0;
  for (const [key, end] of after) {
    const start = before.get(key) ?? { ns: 0, switches: 0 };
    ns += end.ns - start.ns;
    wakeups += end.switches - start.switches;
  }
  return { cpu: ns / 1e9, wakeups };
}

async function measure(binary, args, env) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    await sleep(settle * 1000);
    const pids = tree(child.pid);
    const mem = pssMiB(pids);
    await sleep((idleFrom - settle) * 1000);
    const before = threads(tree(child.pid));
    await sleep(idle * 1000);
    return { mem, ...since(before, threads(tree(child.pid))), processes: pids.length };
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) =>
      child.exitCode !== null ? resolve() : child.once('exit', resolve),
    );
  }
}

const data = mkdtempSync(join(tmpdir(), 'veltora-bench-'));
try {
  // In turns, so that a busy moment of the machine falls on both.
  const bare = [];
  const app = [];
  for (let i = 0; i < rounds; i++) {
    bare.push(await measure(barePath(build), ['--stay'], {}));
    app.push(
      await measure(join(build, 'veltora-tasks'), [], {
        XDG_DATA_HOME: join(data, `data-${i}`),
        XDG_CONFIG_HOME: join(data, `config-${i}`),
        XDG_CACHE_HOME: join(data, `cache-${i}`),
      }),
    );
  }
  const med = (runs, key) => median(runs.map((r) => r[key]));
  figure(
    `whole-tree memory (PSS) ${settle} s after start`,
    med(app, 'mem'),
    med(bare, 'mem'),
    'MiB',
    1.1,
  );
  const ms = (runs) => med(runs, 'cpu') * 1000;
  figure(
    `idle CPU over ${idle} s from ${idleFrom} s after start`,
    ms(app),
    Math.max(ms(bare), 1),
    'ms',
    1.5,
  );
  // Counts, in the same shape as the figures.
  const wakeups = [med(app, 'wakeups'), med(bare, 'wakeups')];
  console.log(
    `idle wake-ups over ${idle} s (context switches): program ${wakeups[0]}, floor ${wakeups[1]}, ` +
      `ratio ${(wakeups[0] / Math.max(wakeups[1], 1)).toFixed(2)}`,
  );
  console.log(
    `  median of ${rounds} turns; processes in the tree: program ${app[0].processes}, floor ${bare[0].processes}`,
  );
  console.log(
    `  idle CPU per turn (ms): program ${app.map((r) => (r.cpu * 1000).toFixed(1)).join(' ')}, floor ${bare.map((r) => (r.cpu * 1000).toFixed(1)).join(' ')}`,
  );
} finally {
  rmSync(data, { recursive: true, force: true });
}
