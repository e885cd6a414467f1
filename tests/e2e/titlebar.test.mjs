// The main window's own title bar in the real program under openbox: its three window buttons,
// the maximize button's name following the window's state, and moving the window by dragging the
// bar. The buttons are found by their accessible names, not by their place in the layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import { FakeTray } from './lib/fakes.mjs';

let tray;
before(async () => {
  tray = await FakeTray.start();
});
after(async () => {
  await tray?.stop();
});

const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
// The program's windows on screen (xdotool search fails when it finds none).
function visibleWindows() {
  try {
    return xdo('search', '--onlyvisible', '--name', '^Veltora Tasks$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const windowIs = (p, query, want) =>
  eventually(async () => (await p.value(query)) === want, { what: `${query} ${want}` });

// The program with `main` showing its title bar; `xid` is main's X window.
const app = useApp('titlebar', {
  async ready(p) {
    await tray.waitForItemOf(p.pid);
    await p.switchToLabel('main');
    await p.waitFor(
      "return document.querySelector('button[aria-label=\"Minimize\"]') !== null && document.readyState === 'complete'",
    );
    // Only main is on screen at start-up (quick add starts hidden).
    const ids = await eventually(
      () => {
        const found = visibleWindows();
        return found.length ? found : null;
      },
      { what: 'main on screen' },
    );
    assert.equal(ids.length, 1, `visible windows: ${ids}`);
    p.xid = ids[0];
  },
});

// Every named button with its tooltip.
const buttonNames = (p) =>
  p.execute(`return [...document.querySelectorAll('button')]
    .filter((b) => b.getAttribute('aria-label'))
    .map((b) => [b.getAttribute('aria-label'), b.getAttribute('title')])`);

function geometry(p) {
  const out = xdo('getwindowgeometry', '--shell', p.xid);
  const get = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(out)[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

// The screen point at the middle of what `script` (returning an element) finds in the page.
async function screenPoint(p, script) {
  const r = await p.execute(`const el = (() => { ${script} })();
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  const g = geometry(p);
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// Presses the left button at `from`, moves to `from + delta` in steps and releases there.
async function drag(p, from, delta) {
  await p.execute(`window.__pressed = 0;
    document.addEventListener('mousedown', () => { window.__pressed += 1; }, { capture: true, once: true });`);
  xdo('mousemove', from.x, from.y);
  await sleep(200);
  xdo('mousedown', 1);
  // The page sees the press and asks the shell to start the move before the pointer goes on.
  await p.waitFor('return window.__pressed === 1');
  await sleep(400);
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    xdo(
      'mousemove',
      from.x + Math.round((delta.x * i) / steps),
      from.y + Math.round((delta.y * i) / steps),
    );
    await sleep(40);
  }
  await sleep(200);
  xdo('mouseup', 1);
  await sleep(300);
}

// Clicks the button with this accessible name with the real pointer, pressed for a moment as a
// hand would.
async function clickButton(p, name) {
  const at = await screenPoint(p, `return document.querySelector('button[aria-label="${name}"]');`);
  xdo('mousemove', at.x, at.y);
  await sleep(100);
  xdo('mousedown', 1);
  await sleep(60);
  xdo('mouseup', 1);
}

const PRODUCT_NAME_IN_BAR = `return [...document.querySelectorAll('[data-veltora-drag-region] *')]
  .find((e) => e.children.length === 0 && e.textContent.trim() === 'Veltora Tasks');`;

test('the bar carries Minimize, Maximize and Close, each named and titled by its label', async () => {
  const p = await app.launch();
  const names = await buttonNames(p);
  for (const name of ['Minimize', 'Maximize', 'Close'])
    assert.ok(
      names.some(([label, title]) => label === name && title === name),
      JSON.stringify(names),
    );
  assert.ok(!names.some(([label]) => label === 'Restore'), JSON.stringify(names));
  await p.quit();
});

test('Minimize minimizes main; showing it again restores it', async () => {
  const p = await app.launch();
  await clickButton(p, 'Minimize');
  await windowIs(p, 'window.is_minimized', true);
  // Still visible in the system's sense, and still running.
  assert.equal(await p.value('window.is_visible'), true);
  assert.equal(p.program.exitCode, null);

  assert.equal(await p.value('show_main_window'), null);
  await windowIs(p, 'window.is_minimized', false);
  await windowIs(p, 'window.is_focused', true);
  await p.quit();
});

test('Maximize maximizes main and turns into Restore; Restore brings the size back', async () => {
  const p = await app.launch();
  const normal = geometry(p);
  const screen = xdo('getdisplaygeometry').split(' ').map(Number);

  await clickButton(p, 'Maximize');
  await windowIs(p, 'window.is_maximized', true);
  await p.waitFor(
    "return document.querySelector('button[aria-label=\"Restore\"]')?.title === 'Restore'",
  );
  assert.equal(
    await p.execute('return document.querySelector(\'button[aria-label="Maximize"]\')'),
    null,
  );
  await eventually(() => geometry(p).width === screen[0], { what: 'full screen width' });

  await clickButton(p, 'Restore');
  await windowIs(p, 'window.is_maximized', false);
  await p.waitFor(
    "return document.querySelector('button[aria-label=\"Maximize\"]')?.title === 'Maximize'",
  );
  assert.equal(
    await p.execute('return document.querySelector(\'button[aria-label="Restore"]\')'),
    null,
  );
  await eventually(
    () => {
      const g = geometry(p);
      return g.width === normal.width && g.height === normal.height;
    },
    { what: 'the size from before' },
  );
  await p.quit();
});

test("maximizing through the window manager's menu also turns the button into Restore", async () => {
  const p = await app.launch();
  xdo('windowactivate', '--sync', p.xid);
  // openbox: Alt+Space opens the window menu, X picks its maximize entry.
  xdo('key', 'alt+space');
  await sleep(500);
  xdo('key', 'x');
  await windowIs(p, 'window.is_maximized', true);
  await p.waitFor('return document.querySelector(\'button[aria-label="Restore"]\') !== null');

  await clickButton(p, 'Restore');
  await windowIs(p, 'window.is_maximized', false);
  await p.waitFor('return document.querySelector(\'button[aria-label="Maximize"]\') !== null');
  await p.quit();
});

test('Close hides main and the program keeps running; the tray brings it back unchanged', async () => {
  const p = await app.launch();
  await p.execute('window.__kept = "same page"');
  await clickButton(p, 'Close');
  await windowIs(p, 'window.is_visible', false);
  await sleep(300);
  assert.equal(p.program.exitCode, null);
  assert.deepEqual(visibleWindows(), [], 'no window of the program left on screen');

  await tray.activate();
  await windowIs(p, 'window.is_visible', true);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.equal(await p.execute('return window.__kept'), 'same page');
  await p.quit();
});

test('dragging the bar by the product name moves the window', async () => {
  const p = await app.launch();
  const start = geometry(p);
  const from = await screenPoint(p, PRODUCT_NAME_IN_BAR);
  assert.ok(
    from.y > start.y && from.y < start.y + 60,
    `a point in the bar: ${JSON.stringify(from)}`,
  );
  await drag(p, from, { x: 160, y: 120 });
  await eventually(
    () => {
      const g = geometry(p);
      return g.x === start.x + 160 && g.y === start.y + 120;
    },
    { what: `window moved by (160, 120) from ${JSON.stringify(start)}` },
  );
  // Same size, not maximized, and the pointer is free again: moving it leaves the window alone.
  const moved = geometry(p);
  assert.deepEqual([moved.width, moved.height], [start.width, start.height]);
  assert.equal(await p.value('window.is_maximized'), false);
  xdo('mousemove', from.x + 300, from.y + 250);
  await sleep(300);
  assert.deepEqual(geometry(p), moved);
  await p.quit();
});

test('pressing a window button and dragging does not move the window', async () => {
  const p = await app.launch();
  const start = geometry(p);
  const from = await screenPoint(
    p,
    'return document.querySelector(\'button[aria-label="Maximize"]\');',
  );
  await drag(p, from, { x: -200, y: 150 });
  await sleep(300);
  assert.deepEqual(geometry(p), start);
  // Released away from the button: no click either.
  assert.equal(await p.value('window.is_maximized'), false);
  await p.quit();
});
