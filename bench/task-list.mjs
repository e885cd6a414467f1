// The task list at 1,000 rows in the real program, against the development back end seeded with
// many tasks of the signed-in user (`--seed-tasks`). Every time is the page's own: from the key
// event's timestamp to the end of the frame that shows its result (a requestAnimationFrame
// callback, then a message posted from it, which runs once that frame is drawn). Keys are real
// key presses sent through WebDriver. Run through bench/run (it provides the virtual display, the
// session bus and the keyring); port 3001 must be free (the back end is started here).
import { spawn, spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';
import { mintSession, signInPage } from '../tests/e2e/lib/backend.mjs';
import { median, percentile, portTaken, programFolders, pssMiB, tree } from './floor.mjs';

const build = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const serviceDir = join(here, '..', 'tools', 'dev-service');
const seed = Number(process.env.BENCH_SEED_TASKS ?? 1200);
const keyRuns = Number(process.env.BENCH_KEY_RUNS ?? 40);
const searchRuns = Number(process.env.BENCH_SEARCH_RUNS ?? 8);
const KEY = { Escape: '\uE00C', Backspace: '\uE003' };

const ms = (v) => `${v.toFixed(1)} ms`;
function line(name, text, ok) {
  console.log(`${name}: ${text} ${ok ? '(within goal)' : '(OVER GOAL)'}`);
}
function notMeasured(reason) {
  console.log(`task list at 1,000 rows: NOT MEASURED (${reason})`);
  process.exitCode = 3;
}

async function startBackend() {
  const built = spawnSync('npm', ['run', '--silent', 'build'], {
    cwd: serviceDir,
    encoding: 'utf8',
  });
  if (built.status !== 0) throw new Error(`building the back end failed: ${built.stderr}`);
  const child = spawn(
    process.execPath,
    ['dist/src/main.js', '--port', '3001', '--quiet', '--seed-tasks', String(seed)],
    { cwd: serviceDir, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const end = Date.now() + 30_000;
  while (Date.now() < end && !out.includes('listening on')) {
    if (child.exitCode !== null) throw new Error(`the back end exited: ${out}`);
    await sleep(100);
  }
  if (!out.includes('listening on')) {
    child.kill();
    throw new Error(`the back end did not start: ${out}`);
  }
  return child;
}

// Helpers installed in the page: key timings and "until the list shows this" timings.
const pageHelpers = `
  const afterFrame = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  window.__bench = { samples: [], armed: null, afterFrame };
  // Key to the end of the next frame, for j and k.
  // Not letters typed into a field: "bulk task" types a k into the search box.
  addEventListener('keydown', (e) => {
    if (e.key !== 'j' && e.key !== 'k') return;
    if (e.target.closest && e.target.closest('input, textarea, [contenteditable]')) return;
    const t0 = e.timeStamp;
    afterFrame().then((t1) => window.__bench.samples.push(t1 - t0));
  }, true);
  // Key to the end of the first frame in which the list's headings read as expected.
  addEventListener('keydown', (e) => {
    const want = window.__bench.armed;
    if (!want || e.key !== want.key) return;
    window.__bench.armed = null;
    const t0 = e.timeStamp;
    const until = () => afterFrame().then((t1) =>
      window.__benchHeadings() === want.headings ? window.__bench.samples.push(t1 - t0) : until());
    until();
  }, true);
  window.__benchHeadings = () => [...document.querySelectorAll('[data-testid=task-list] h2')]
    .map((h) => h.textContent).join('|');
  window.__benchScroller = () => {
    for (let el = document.querySelector('[data-testid=task-list]'); el; el = el.parentElement) {
      const o = getComputedStyle(el).overflowY;
      if (o === 'auto' || o === 'scroll') return el;
    }
    return document.scrollingElement;
  };
`;

async function press(p, key) {
  await p.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ],
  });
}

async function typeText(p, text) {
  for (const ch of text) await press(p, ch);
}

async function takeSamples(p) {
  return p.execute('const s = window.__bench.samples; window.__bench.samples = []; return s;');
}

async function settledPss(pid) {
  await sleep(3000);
  const values = [];
  for (let i = 0; i < 3; i++) {
    values.push(pssMiB(tree(pid)));
    await sleep(500);
  }
  return median(values);
}

// Frame-to-frame times while the scroller that `elementJs` evaluates to moves 60 px a frame for
// 240 frames.
async function scrollFrames(p, elementJs) {
  const r = await p.run(`
    const el = ${elementJs};
    el.scrollTop = 0;
    await window.__bench.afterFrame();
    const times = [];
    let last = null;
    await new Promise((resolve) => {
      let n = 0;
      const step = (t) => {
        if (last !== null) times.push(t - last);
        last = t;
        el.scrollTop += 60;
        if (++n < 240) requestAnimationFrame(step); else resolve();
      };
      requestAnimationFrame(step);
    });
    return times;`);
  if (r.error) throw new Error(`scrolling: ${r.error}`);
  return r.value;
}

async function measure(p) {
  await p.execute(pageHelpers);
  const rowCount = () =>
    p.execute(`return document.querySelectorAll('[data-testid=task-row]').length`);
  const openCount = () =>
    p.execute(`const h = [...document.querySelectorAll('*')].find((e) =>
      e.children.length === 0 && /^\\d+ open$/.test(e.textContent || ''));
      return h ? Number(h.textContent.split(' ')[0]) : null;`);
  await p.waitFor(`return document.querySelectorAll('[data-testid=task-row]').length > 0`, {
    timeout: 30000,
    what: 'the first page of tasks',
  });

  // Memory at the first page (200 tasks), then at 1,000 after "Load more tasks" four times.
  const at200 = await openCount();
  const pss200 = await settledPss(p.pid);
  for (let i = 0; i < 4; i++) {
    const before = await openCount();
    await p.waitFor(
      `const b = [...document.querySelectorAll('button')].find((e) => e.textContent === 'Load more tasks');
       if (b) b.click(); return !!b;`,
      { timeout: 30000, what: '"Load more tasks"' },
    );
    await p.waitFor(
      `const h = [...document.querySelectorAll('*')].find((e) =>
         e.children.length === 0 && /^\\d+ open$/.test(e.textContent || ''));
       return h && Number(h.textContent.split(' ')[0]) > ${before};`,
      { timeout: 60000, what: 'a larger page of tasks' },
    );
  }
  await p.waitFor(
    `return ![...document.querySelectorAll('button')].some((e) =>
      /^Load(ing)? more/.test(e.textContent || ''))`,
    { timeout: 60000, what: 'the last page' },
  );
  const at1000 = await openCount();
  const pss1000 = await settledPss(p.pid);
  const elements = await p.execute(`return document.getElementsByTagName('*').length`);
  console.log(
    `list sizes: ${at200} then ${at1000} open tasks; ${await rowCount()} rows and ${elements} elements in the page at ${at1000}`,
  );

  // j/k: the keys go to the page (the search box must not have the focus).
  await p.execute(`document.activeElement && document.activeElement.blur();
    window.__benchScroller().scrollTop = 0;`);
  await takeSamples(p);
  for (let i = 0; i < keyRuns; i++) {
    await press(p, i < keyRuns / 2 ? 'j' : 'k');
    await sleep(50);
  }
  await sleep(300);
  const keys = await takeSamples(p);

  // Scrolling: the list's scroller moves 60 px a frame for 240 frames; frame-to-frame times.
  const frames = await scrollFrames(p, 'window.__benchScroller()');
  // For scale, the same scrolling of a plain page: 1,000 rows of text in a scroller that fills
  // the window, in the same page and window (what the engine's repaint of the area costs here).
  const plainFrames = await scrollFrames(
    p,
    `(() => {
      const el = document.createElement('div');
      el.id = 'bench-plain';
      el.style.cssText = 'position:fixed;inset:0;z-index:9999;overflow-y:auto;background:#fff;font:14px sans-serif';
      for (let i = 0; i < 1000; i++) {
        const row = document.createElement('div');
        row.style.cssText = 'height:24px;padding:8px;border-bottom:1px solid #eee';
        row.textContent = 'Plain row ' + i + ': a line of text about as long as a task title';
        el.appendChild(row);
      }
      return document.body.appendChild(el);
    })()`,
  );
  await p.execute(`document.getElementById('bench-plain')?.remove()`);

  // Escape clearing a narrow search, and Backspace widening "bulk task 12" to "bulk task 1".
  await p.execute('window.__benchScroller().scrollTop = 0');
  const full = await p.execute('return window.__benchHeadings()');
  await p.execute(`document.querySelector('input[type=search]').focus()`);
  await typeText(p, 'bulk task 1');
  await sleep(1500);
  const wider = await p.execute('return window.__benchHeadings()');
  await press(p, KEY.Escape);
  await sleep(1500);
  await takeSamples(p);
  const escapes = [];
  const backspaces = [];
  for (let i = 0; i < searchRuns; i++) {
    await typeText(p, 'bulk task 12');
    await sleep(1000);
    await p.execute(`window.__bench.armed = { key: 'Backspace', headings: arguments[0] }`, wider);
    await press(p, KEY.Backspace);
    await sleep(1500);
    backspaces.push(...(await takeSamples(p)));
    await p.execute(`window.__bench.armed = { key: 'Escape', headings: arguments[0] }`, full);
    await press(p, KEY.Escape);
    await sleep(1500);
    escapes.push(...(await takeSamples(p)));
  }

  const heading = `== task list with ${at1000} open tasks (back end seeded with ${seed} more; page timings)`;
  console.log(heading);
  if (escapes.length === 0 || backspaces.length === 0 || keys.length === 0) {
    notMeasured(
      `the page recorded ${escapes.length} Escape, ${backspaces.length} Backspace and ${keys.length} j/k timings`,
    );
    return;
  }
  line(
    'clearing a search with Escape to the full list drawn, median / worst',
    `${ms(median(escapes))} / ${ms(Math.max(...escapes))} (goal: under 100 ms)`,
    Math.max(...escapes) < 100,
  );
  line(
    'Backspace widening a search to the wider list drawn, median / worst',
    `${ms(median(backspaces))} / ${ms(Math.max(...backspaces))} (goal: under 100 ms)`,
    Math.max(...backspaces) < 100,
  );
  line(
    `j/k to the next frame, median / 95th percentile (${keys.length} presses)`,
    `${ms(median(keys))} / ${ms(percentile(keys, 95))} (goal: 95th percentile <= 20 ms)`,
    percentile(keys, 95) <= 20,
  );
  line(
    `scrolling frames, median / 95th percentile (${frames.length} frames)`,
    `${ms(median(frames))} / ${ms(percentile(frames, 95))} (goal: 95th percentile <= 20 ms)`,
    percentile(frames, 95) <= 20,
  );
  console.log(
    `  (for scale: 1,000 plain text rows filling the window, scrolled the same way: ` +
      `${ms(median(plainFrames))} / ${ms(percentile(plainFrames, 95))})`,
  );
  line(
    `tree memory (PSS) at ${at200} and at ${at1000} rows`,
    `${pss200.toFixed(0)} MiB, ${pss1000.toFixed(0)} MiB, ${(pss1000 - pss200).toFixed(0)} MiB more (goal: <= 60 MB more)`,
    (pss1000 - pss200) * 1.048576 <= 60,
  );
}

if (await portTaken(3001)) {
  notMeasured('something already listens on port 3001; run bench/run in a network namespace');
} else {
  const { root: data, env } = programFolders('veltora-bench-list');
  let backend;
  let p;
  try {
    backend = await startBackend();
    const session = await mintSession({ clientId: 'bench-client' });
    p = await launchProgram({ binary: join(build, 'veltora-tasks'), env });
    await p.switchToLabel('main');
    await signInPage(p, session);
    await measure(p);
    await p.invoke('clear_token', { orgId: session.org_id }).catch(() => {});
  } catch (err) {
    notMeasured(String(err?.message ?? err).split('\n')[0]);
  } finally {
    await p?.quit().catch(() => {});
    backend?.kill();
    rmSync(data, { recursive: true, force: true });
  }
}
