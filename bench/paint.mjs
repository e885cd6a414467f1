// First contentful paint of `main` against the bare two-view program serving the same built
// front end from its custom scheme, both in ms after the page's navigation started. Run through
// bench/run (it provides the virtual display and session bus).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';
import { bareFigure, figure, median } from './floor.mjs';

const build = process.argv[2];
const runs = Number(process.env.BENCH_PAINT_RUNS ?? 5);
const dist = join(build, 'web-dist');
const data = mkdtempSync(join(tmpdir(), 'veltora-bench-'));

async function programPaint(i) {
  const p = await launchProgram({
    binary: join(build, 'veltora-tasks'),
    env: { XDG_DATA_HOME: join(data, `data${i}`) },
  });
  try {
    await p.switchToLabel('main');
    const r = await p.run(`
      return await new Promise((resolve) => {
        new PerformanceObserver((list) => {
          for (const e of list.getEntries())
            if (e.name === 'first-contentful-paint') resolve(e.startTime);
        }).observe({ type: 'paint', buffered: true });
      });`);
    if (r.error) throw new Error(r.error);
    return r.value;
  } finally {
    await p.quit();
  }
}

try {
  const program = [];
  const bare = [];
  await bareFigure(build, ['--serve', dist]); // warm-up
  for (let i = 0; i < runs; i++) {
    bare.push(await bareFigure(build, ['--serve', dist]));
    program.push(await programPaint(i));
  }
  figure(
    `first contentful paint of main (${runs} runs each, vs the bare program serving the same page)`,
    median(program),
    median(bare),
    'ms',
  );
} finally {
  rmSync(data, { recursive: true, force: true });
}
