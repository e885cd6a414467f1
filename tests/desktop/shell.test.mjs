// The shell's own behaviour in the real program: the quick-add hotkey, deep links and the single
// instance, and closing to the tray.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchProgram } from './lib/webdriver.mjs';

const binary = process.env.VELTORA_BINARY;
const dataHome = mkdtempSync(join(tmpdir(), 'veltora-shell-e2e-'));
const env = { XDG_DATA_HOME: join(dataHome, 'data'), XDG_CACHE_HOME: join(dataHome, 'cache') };
const running = [];
after(async () => {
  for (const p of running) await p.quit();
});

async function launch(args = []) {
  const p = await launchProgram({ env, args });
  running.push(p);
  return p;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const invoke = (p, cmd, args = {}) =>
  p.run('return window.__VELTORA_IPC__.invoke(args[0], args[1])', cmd, args);

// A second copy of the program, started the way the system starts a deep link.
function secondLaunch(args) {
  return new Promise((resolve) => {
    const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out });
    });
  });
}

test('the hotkey shows the quick-add window, centred and focused', async () => {
  const p = await launch();
  await p.switchToLabel('main');
  assert.deepEqual(await invoke(p, 'hotkey_status'), { value: null });
  await p.switchToLabel('quickadd');
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: false });
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await p.waitFor("return document.visibilityState === 'visible' && document.hasFocus()");
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: true });
  // Pressing it again keeps it up.
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await sleep(300);
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: true });
  await p.quit();
});

test('a hotkey held by another program is reported and start-up goes on', async () => {
  const grabber = spawn(join(dirname(binary), 'e2e_grab_key'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      grabber.stdout.once('data', resolve);
      grabber.once('exit', (c) => reject(new Error(`grab_key exited with ${c}`)));
    });
    const p = await launch();
    await p.switchToLabel('main');
    assert.deepEqual(await invoke(p, 'hotkey_status'), { value: 'CmdOrCtrl+Shift+Space' });
    const lines = p.log().split('\n').filter((l) => l.startsWith('[veltora-tasks] quick-add hotkey unavailable (CmdOrCtrl+Shift+Space): '));
    assert.equal(lines.length, 1, p.log());
    await p.quit();
  } finally {
    grabber.kill();
  }
});

test('a second launch hands its link over, exits 0 and the first instance shows main', async () => {
  const p = await launch();
  await p.switchToLabel('main');
  // Listen for the link event and hide main first, so that showing it is observable.
  await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__links = 0;
    await ipc.invoke('event.listen', { event: 'tasks-link' });
    ipc.subscribe('tasks-link', () => { window.__links += 1; });
    await ipc.invoke('window.hide');`);
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: false });

  const first = await secondLaunch(['veltora-tasks://project/p-1?org=o-1']);
  assert.equal(first.code, 0, first.out);
  const second = await secondLaunch(['VELTORA-TASKS://project/p-2']);
  assert.equal(second.code, 0, second.out);

  await p.waitFor('return window.__links === 2');
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: true });
  // Only the later link waits; taking it empties the slot.
  assert.deepEqual(await invoke(p, 'take_pending_link'), { value: 'veltora-tasks://project/p-2' });
  assert.deepEqual(await invoke(p, 'take_pending_link'), { value: null });

  // An argument that is not a link still brings main back, and stores nothing.
  await invoke(p, 'window.hide');
  const plain = await secondLaunch(['--something']);
  assert.equal(plain.code, 0, plain.out);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.deepEqual(await invoke(p, 'take_pending_link'), { value: null });
  await p.quit();
});

test('a launch with a link as its only argument leaves it waiting', async () => {
  const p = await launch(['veltora-tasks://project/launch-1']);
  await p.switchToLabel('main');
  assert.deepEqual(await invoke(p, 'take_pending_link'), { value: 'veltora-tasks://project/launch-1' });
  await p.quit();
});

test('closing main hides it with its page intact', async () => {
  const p = await launch();
  await p.switchToLabel('main');
  await p.execute('window.__kept = 42');
  await invoke(p, 'window.close');
  await sleep(300);
  assert.deepEqual(await invoke(p, 'window.is_visible'), { value: false });
  assert.equal(p.program.exitCode, null);
  // A second launch brings it back.
  const again = await secondLaunch([]);
  assert.equal(again.code, 0, again.out);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.equal(await p.execute('return window.__kept'), 42);
  await p.quit();
});
