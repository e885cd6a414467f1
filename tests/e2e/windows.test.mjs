// The real program under Xvfb: both windows, their pages, the command channel, storage that
// survives a restart and the local-origin lock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { sleep, useApp } from './lib/harness.mjs';

// One set of data folders for this file, so that a second launch sees what the first one stored.
const app = useApp('windows');

test('both windows load the page, main shown at 1200x820 and quickadd hidden', async () => {
  const p = await app.launch();
  const handles = await p.handles();
  assert.equal(handles.length, 2);

  await p.switchToLabel('main');
  // The page rendered the main window's interface: its title bar, above the screen it chose
  // after asking the shell for the session.
  await p.waitFor(
    "return document.querySelector('header.titlebar') !== null && " +
      "document.querySelector('[data-testid=quickadd]') === null && " +
      "!document.body.textContent.includes('Loading…')",
  );
  const main = await p.execute(
    'return { w: window.innerWidth, h: window.innerHeight, vis: document.visibilityState, url: location.href }',
  );
  assert.deepEqual({ w: main.w, h: main.h }, { w: 1200, h: 820 });
  assert.equal(main.vis, 'visible');
  assert.match(main.url, /^app:\/\/localhost\//);
  assert.deepEqual(await p.invoke('window.is_visible'), { value: true });

  await p.switchToLabel('quickadd');
  await p.waitFor("return document.querySelector('[data-testid=quickadd]') !== null");
  assert.equal(
    await p.execute('return window.__VELTORA_IPC__.metadata.currentWindow.label'),
    'quickadd',
  );
  assert.deepEqual(await p.invoke('window.is_visible'), { value: false });
  await p.quit();
});

test('commands round trip and refusals reach the page as texts', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  const ipc = (cmd, args) => p.invoke(cmd, args);

  assert.deepEqual(await ipc('app.version'), { value: '0.3.31' });
  assert.deepEqual(await ipc('app.name'), { value: 'Veltora Tasks' });
  assert.deepEqual(await ipc('window.scale_factor'), { value: 1 });
  assert.deepEqual(await ipc('no_such_command'), { error: 'Command no_such_command not found' });
  const refused = await ipc('window.create');
  assert.ok(refused.error && refused.error.includes('window.create'), JSON.stringify(refused));

  // Only main may ask for updates.
  await p.switchToLabel('quickadd');
  const fromQuick = await ipc('updater.check');
  assert.ok(
    fromQuick.error && fromQuick.error.includes('updater.check'),
    JSON.stringify(fromQuick),
  );

  // Events reach a page that listens.
  await p.switchToLabel('main');
  const echoed = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    await ipc.invoke('event.listen', { event: 'e2e-ping' });
    const got = new Promise((resolve) => ipc.subscribe('e2e-ping', (e) => resolve(e.payload)));
    await ipc.invoke('event.emit', { event: 'e2e-ping', payload: { n: 7 } });
    return await got;`);
  assert.deepEqual(echoed, { value: { n: 7 } });
  await p.quit();
});

test('local storage written in one launch is read in the next', async () => {
  const token = `v-${Date.now()}`;
  const first = await app.launch();
  await first.switchToLabel('main');
  await first.execute('localStorage.setItem("veltora.e2e-probe", arguments[0])', token);
  await first.quit();

  const second = await app.launch();
  await second.switchToLabel('main');
  const read = await second.execute('return localStorage.getItem("veltora.e2e-probe")');
  assert.equal(read, token);
  // Shared between the two windows as well.
  await second.switchToLabel('quickadd');
  assert.equal(await second.execute('return localStorage.getItem("veltora.e2e-probe")'), token);
  await second.quit();
});

test('a page cannot navigate away from the local origin', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute("window.__probe = 1; location.href = 'http://127.0.0.1:9/elsewhere'");
  await sleep(1000);
  const state = await p.execute('return { url: location.href, probe: window.__probe }');
  assert.match(state.url, /^app:\/\/localhost\//);
  assert.equal(state.probe, 1); // the page was not even reloaded
  await p.quit();
});

test('zoom keys and control with the wheel leave the page size unchanged', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.waitFor("return document.readyState === 'complete'");
  const before = await p.execute('return [window.innerWidth, window.devicePixelRatio]');
  const xdo = (...args) => execFileSync('xdotool', args);
  xdo('search', '--sync', '--name', '^Veltora Tasks$', 'windowactivate', '--sync');
  xdo('mousemove', '960', '540');
  for (const key of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+0']) xdo('key', key);
  xdo('keydown', 'ctrl');
  xdo('click', '4');
  xdo('click', '4');
  xdo('keyup', 'ctrl');
  await sleep(500);
  assert.deepEqual(await p.execute('return [window.innerWidth, window.devicePixelRatio]'), before);
  await p.quit();
});

test('malformed messages on the raw channel are refused and the program goes on', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  const raw = (message) =>
    p.run(
      `try { return { ok: await window.webkit.messageHandlers.veltoraIpc.postMessage(args[0]) }; }
       catch (e) { return { refused: String(e && e.message || e) }; }`,
      message,
    );
  const cases = [
    ['not an object', 'app.version', 'malformed'],
    ['array', [1, 2], 'malformed'],
    ['no key', { cmd: 'app.version' }, 'without a key'],
    ['wrong key', { key: 'guess', cmd: 'app.version' }, 'invalid key'],
  ];
  for (const [what, message, expected] of cases) {
    const r = await raw(message);
    assert.ok(r.value?.refused?.includes(expected), `${what}: ${JSON.stringify(r)}`);
  }
  // The real channel still works afterwards.
  assert.deepEqual(await p.invoke('app.version'), { value: '0.3.31' });
  await p.quit();
});
