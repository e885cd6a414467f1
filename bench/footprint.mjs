// Memory and idle CPU of the whole process tree (the program and its web and network processes)
// against the bare two-view program, measured in turns. Run through bench/run.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { barePath, figure, pssMiB, tree } from './floor.mjs';

const build = process.argv[2];
const settle = Number(process.env.BENCH_SETTLE_SECONDS ?? 10);
const idle = Number(process.env.BENCH_IDLE_SECONDS ?? 30);
const ticksPerSecond = 100; // USER_HZ on Linux

function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]); // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks / ticksPerSecond;
}

async function measure(binary, args, env) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    await sleep(settle * 1000);
    const pids = tree(child.pid);
    const mem = pssMiB(pids);
    const c0 = cpuSeconds(tree(child.pid));
    await sleep(idle * 1000);
    const cpu = cpuSeconds(tree(child.pid)) - c0;
    return { mem, cpu, processes: pids.length };
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  }
}

const data = mkdtempSync(join(tmpdir(), 'veltora-bench-'));
try {
  const bare = await measure(barePath(build), ['--stay'], {});
  const app = await measure(join(build, 'veltora-tasks'), [], {
    XDG_DATA_HOME: join(data, 'data'),
    XDG_CONFIG_HOME: join(data, 'config'),
    XDG_CACHE_HOME: join(data, 'cache'),
  });
  figure(`whole-tree memory (PSS) ${settle} s after start`, app.mem, bare.mem, 'MiB', 1.1);
  figure(`idle CPU over ${idle} s`, app.cpu, Math.max(bare.cpu, 0.01), 's', 1.5);
  console.log(`  processes in the tree: program ${app.processes}, floor ${bare.processes}`);
} finally {
  rmSync(data, { recursive: true, force: true });
}
