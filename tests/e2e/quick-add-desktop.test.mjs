// The quick-add window as a desktop without a compositor shows it (openbox composites nothing):
// the screen's pixels at its corners are the page's background, not the black of see-through
// corners. With a compositor (xcompmgr) and the engine's own compositing off, a part of the page
// repainted over the see-through window leaves nothing of the frame before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { eventually, useApp } from './lib/harness.mjs';
import { decodePng } from './lib/png.mjs';
import { signInPage, useSignedInSession } from './lib/backend.mjs';
import { visibleWindows, windowSize } from './lib/x11.mjs';

const app = useApp('quick-add-desktop', {
  ready: (p) => p.switchToLabel('main'),
});
let session;
useSignedInSession(app, (minted) => (session = minted));

// Where X window `id` lies on the screen.
function windowOrigin(id) {
  const info = execFileSync('xwininfo', ['-id', String(id)], {
    encoding: 'utf8',
  });
  return {
    x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]),
    y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]),
  };
}

// The screen's pixel at (x, y) as [r, g, b]: what the desktop shows, read from the root window.
function screenPixel(x, y) {
  const rgb = execFileSync('import', [
    '-silent',
    '-window',
    'root',
    '-crop',
    `1x1+${x}+${y}`,
    '+repage',
    '-depth',
    '8',
    'rgb:-',
  ]);
  return [...rgb.subarray(0, 3)];
}

// The four corner pixels of the window, 2 px in from each edge (inside its 1 px border, well
// within the 13.5 px radius the rounded panel has where a compositor blends it).
function cornerPixels(id) {
  const { x, y } = windowOrigin(id);
  const { width, height } = windowSize(id);
  return [
    [x + 2, y + 2],
    [x + width - 3, y + 2],
    [x + 2, y + height - 3],
    [x + width - 3, y + height - 3],
  ].map(([px, py]) => screenPixel(px, py));
}

// The page's background colour as [r, g, b].
async function pageBackground(p) {
  const text = await p.execute('return getComputedStyle(document.body).backgroundColor');
  const rgb = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(text);
  assert.ok(rgb, `a background colour: ${JSON.stringify(text)}`);
  assert.ok(rgb[4] === undefined || Number(rgb[4]) === 1, `an opaque background: ${rgb[0]}`);
  return rgb.slice(1, 4).map(Number);
}

async function showQuickAdd(p) {
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await p.waitFor(
    `const input = document.querySelector('input[placeholder="Add a task, then press Enter"]');
     return document.hasFocus() && input !== null && document.activeElement === input;`,
    { timeout: 15000, what: 'the focused, signed-in quick add' },
  );
  const [id] = await eventually(
    () => {
      const ids = visibleWindows(p.pid, 'Quick add');
      return ids.length > 0 && ids;
    },
    { what: 'the quick-add window on the display' },
  );
  return id;
}

test('without a compositor the corners are the page background', async () => {
  const p = await app.launch();
  await signInPage(p, session);
  await p.switchToLabel('quickadd');
  const id = await showQuickAdd(p);
  await p.waitFor("return document.documentElement.dataset.composited === 'false'", {
    what: 'the page told that the screen is not composited',
  });
  assert.equal(
    await p.execute("return document.documentElement.classList.contains('dark')"),
    false,
  );

  const light = await pageBackground(p);
  assert.deepEqual(light, [255, 255, 255]);
  let corners;
  await eventually(
    () => {
      corners = cornerPixels(id);
      return corners.every((c) => c.join() === light.join());
    },
    { what: 'the light background at every corner' },
  ).catch((err) => {
    throw new Error(`${err.message}; corners: ${JSON.stringify(corners)}`);
  });

  await p.quit();
});

// The panel's own background as the screen shows it: every pixel of the panel (away from its
// rounded edge) that no element of the page covers, and how many of them differ from the colour
// the page gives the panel.
async function strayPanelPixels(p, id) {
  const page = await p.execute(`const panel = document.querySelector('[data-testid=quickadd]');
    // Whole pixels: a box's edge at a fraction of a pixel still tints that pixel.
    const box = (r, grow) => [
      Math.floor(r.left - grow),
      Math.floor(r.top - grow),
      Math.ceil(r.right + grow),
      Math.ceil(r.bottom + grow),
    ];
    return {
      panel: box(panel.getBoundingClientRect(), -16),
      // What draws anything: text and marks, controls, boxes with a background or a border. The
      // focused field's ring lies outside its box.
      covered: [...panel.querySelectorAll('*')]
        .filter((el) => {
          const style = getComputedStyle(el);
          return (
            el.children.length === 0 ||
            ['BUTTON', 'INPUT'].includes(el.tagName) ||
            style.backgroundColor !== 'rgba(0, 0, 0, 0)' ||
            parseFloat(style.borderTopWidth) > 0
          );
        })
        .map((el) => box(el.getBoundingClientRect(), el === document.activeElement ? 4 : 0)),
      background: getComputedStyle(panel).backgroundColor,
    };`);
  const want = /^rgba?\((\d+), (\d+), (\d+)/.exec(page.background)?.slice(1).map(Number);
  assert.ok(want, `a panel colour: ${page.background}`);
  const { x, y } = windowOrigin(id);
  const { width, height } = windowSize(id);
  const shot = decodePng(
    execFileSync('import', [
      '-silent',
      '-window',
      'root',
      '-crop',
      `${width}x${height}+${x}+${y}`,
      '+repage',
      'png:-',
    ]),
  );
  const inside = (px, py, [l, t, r, b]) => px >= l && px < r && py >= t && py < b;
  let stray = 0;
  const [l, t, r, b] = page.panel;
  for (let py = t; py < b; py++) {
    for (let px = l; px < r; px++) {
      if (page.covered.some((rect) => inside(px, py, rect))) continue;
      const at = (py * shot.width + px) * 4;
      if ([0, 1, 2].some((c) => Math.abs(shot.rgba[at + c] - want[c]) > 6)) stray++;
    }
  }
  return stray;
}

// Last in this file: the compositor is gone again when it ends.
test('with a compositor, the preview appearing leaves no trace of the frame before', async () => {
  const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  try {
    const p = await app.launch();
    await signInPage(p, session);
    await p.switchToLabel('quickadd');
    await p.waitFor("return document.documentElement.dataset.composited === 'true'", {
      what: 'the page told that the screen is composited',
    });
    const id = await showQuickAdd(p);
    // Typed on the keyboard, then Tab: the box's content moves up to make room for the preview.
    execFileSync('xdotool', ['type', '--delay', '20', 'Water the plants tomorrow']);
    await p.waitFor(`return document.activeElement?.value === 'Water the plants tomorrow'`, {
      what: 'the text in the box',
    });
    execFileSync('xdotool', ['key', 'Tab']);
    await p.waitFor(`return document.querySelector('[data-testid=add-preview]') !== null`, {
      what: 'the preview',
    });
    let stray;
    await eventually(
      async () => {
        stray = await strayPanelPixels(p, id);
        return stray === 0;
      },
      { what: 'a clean panel background' },
    ).catch((err) => {
      throw new Error(`${err.message}; ${stray} pixels of an earlier frame`);
    });
    await p.quit();
  } finally {
    compositor.kill();
  }
});
