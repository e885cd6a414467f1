// Start-up and command round-trip figures, measured in one run against a bare WebKitGTK window.
// Run through bench/run (it provides the virtual display and session bus).
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';
import { bareFigure, figure } from './floor.mjs';

const build = process.argv[2];
const runs = Number(process.env.BENCH_RUNS ?? 10);

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function timeToExit(cmd, env) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    child.once('error', reject);
    child.once('exit', (code) => {
      if (code !== 0) reject(new Error(`${cmd} exited with ${code}`));
      else resolve(Number(process.hrtime.bigint() - t0) / 1e6);
    });
  });
}

const data = mkdtempSync(join(tmpdir(), 'veltora-bench-'));
const appEnv = { VELTORA_BENCH_EXIT_AFTER_LOAD: '1', XDG_DATA_HOME: join(data, 'data') };
const bare = [];
const app = [];
// One warm-up each, then alternate so that both see the same machine state.
await timeToExit(join(build, 'bench', 'bench_bare_webkit'), {});
await timeToExit(join(build, 'veltora-tasks'), appEnv);
for (let i = 0; i < runs; i++) {
  bare.push(await timeToExit(join(build, 'bench', 'bench_bare_webkit'), {}));
  app.push(await timeToExit(join(build, 'veltora-tasks'), appEnv));
}
const bareMs = median(bare);
const appMs = median(app);
figure(`start to main's load finished (${runs} runs each, vs the bare two-view program)`, appMs, bareMs, 'ms', 1.1);

const p = await launchProgram({ binary: join(build, 'veltora-tasks'), env: { XDG_DATA_HOME: join(data, 'data2') } });
try {
  await p.switchToLabel('main');
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    for (let i = 0; i < 50; i++) await ipc.invoke('app.version');
    // The page's clock is coarse (1 ms), so time batches of 20 calls and take per-call means.
    const times = [];
    for (let b = 0; b < 100; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 20; i++) await ipc.invoke('app.version');
      times.push((performance.now() - t0) / 20);
    }
    times.sort((a, b) => a - b);
    return { median: times[50], p95: times[95] };`);
  if (r.error) throw new Error(r.error);
  console.log(`command round trip (app.version, 100 batches of 20): median ${r.value.median.toFixed(3)} ms, p95 ${r.value.p95.toFixed(3)} ms (goal median <= 1 ms)`);
  const smallFloor = await bareFigure(build, ['--reply-kib', '0']);
  figure('small command round trip vs a bare script-message reply', r.value.median, smallFloor, 'ms', 1.2);

  // A 1 MiB argument to a command that runs off the UI thread (fetch_bytes refuses the URL
  // after reading its arguments, so nothing else is timed), against a bare script-message
  // handler that reads a 1 MiB string and replies.
  const big = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    const authorization = 'x'.repeat(1 << 20);
    const once = () => ipc.invoke('fetch_bytes', { url: 'x', authorization }).catch((e) => e);
    const first = await once();
    const times = [];
    for (let i = 0; i < 30; i++) {
      const t0 = performance.now();
      await once();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[15], first: String(first).slice(0, 60) };`);
  if (big.error) throw new Error(big.error);
  const floor = await bareFigure(build, ['--reply-kib', '1024']);
  figure('1 MiB command argument vs a bare script-message reply', big.value.median, floor, 'ms', 1.5);
} finally {
  await p.quit();
}
