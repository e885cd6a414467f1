// Start-up and command round-trip figures, measured in one run against a bare WebKitGTK window.
// Run through bench/run (it provides the virtual display and session bus).
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';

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
console.log(`startup to first page load: program ${appMs.toFixed(1)} ms, bare WebKitGTK ${bareMs.toFixed(1)} ms, ratio ${(appMs / bareMs).toFixed(2)} (goal <= 1.20), ${runs} runs each`);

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
} finally {
  await p.quit();
}
