// The X display as the desktop sees it: a program's windows and their sizes in screen pixels, the
// clipboard (xclip), real pointer and key events (xdotool) and the screen's pixels, so tests read
// what reached the desktop rather than what a page believes, and act as a person does.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';

// Runs xdotool with `args`; answers what it printed.
export const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

// The mapped top-level windows of process `pid` titled exactly `title` (ids as decimal text).
export function visibleWindows(pid, title) {
  try {
    const out = execFileSync(
      'xdotool',
      ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
    );
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool search fails when nothing matches
  }
}

// The size of X window `id` in screen (physical) pixels, as the X server holds it.
export function windowSize(id) {
  const info = execFileSync('xwininfo', ['-id', String(id)], {
    encoding: 'utf8',
  });
  const width = Number(/^\s*Width: (\d+)$/m.exec(info)?.[1]);
  const height = Number(/^\s*Height: (\d+)$/m.exec(info)?.[1]);
  if (!Number.isFinite(width) || !Number.isFinite(height)) throw new Error(`no size in:\n${info}`);
  return { width, height };
}

// The clipboard's content as `target` (a MIME type or an X target such as UTF8_STRING), as bytes;
// null when nobody owns the clipboard or the owner does not offer that target.
export function readClipboard(target = 'UTF8_STRING') {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', target], {
      stdio: ['ignore', 'pipe', 'ignore'],
      timeout: 5000,
    });
  } catch {
    return null;
  }
}

// The targets the clipboard's owner offers.
export function clipboardTargets() {
  const bytes = readClipboard('TARGETS');
  return bytes ? bytes.toString('utf8').split('\n').filter(Boolean) : [];
}

// Makes xclip the clipboard's owner, offering `bytes` as `target`; answers once it owns it. xclip
// serves the clipboard until another program takes it over or `stop()` ends it.
export async function ownClipboard(bytes, target) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-t', target, '-i', '-quiet'], {
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  child.stdin.end(bytes);
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill();
    await once(child, 'exit');
  };
  const end = Date.now() + 5000;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error(`xclip ended: ${err}`);
    if (clipboardTargets().includes(target)) return { stop };
    await new Promise((r) => setTimeout(r, 50));
  }
  await stop();
  throw new Error(`xclip did not take the clipboard: ${err}`);
}

// The main window's place on the screen: {id, x, y, width, height}.
export function mainGeometry(p) {
  const [id] = visibleWindows(p.pid, 'Veltora Tasks');
  assert.ok(id, 'main on screen');
  const out = xdo('getwindowgeometry', '--shell', id);
  const get = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(out)[1]);
  return { id, x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

// The screen point at the middle of the element `script` (a function body run in main's page)
// returns, or at its top edge plus `dy`, or at its left edge plus `dx`.
export async function screenPoint(p, script, { dx = null, dy = null } = {}) {
  const r = await p.execute(`const r = (() => { ${script} })().getBoundingClientRect();
    return { x: ${dx === null ? 'r.x + r.width / 2' : `r.x + ${dx}`},
      y: ${dy === null ? 'r.y + r.height / 2' : `r.y + ${dy}`} };`);
  const g = mainGeometry(p);
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// A press and release of the first button at screen point {x, y}, the pointer moved there first.
export async function clickAt({ x, y }) {
  xdo('mousemove', x, y);
  await sleep(100);
  xdo('click', 1);
}

// The screen's pixels in `box` ({x, y, width, height}, screen pixels) as {width, height, rgb},
// three bytes a pixel, row by row.
export function screenPixels({ x, y, width, height }) {
  const rgb = execFileSync(
    'import',
    ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'],
    { maxBuffer: width * height * 3 + 1024 },
  );
  return { width, height, rgb };
}
