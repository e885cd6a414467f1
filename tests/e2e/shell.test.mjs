// The shell's own behaviour in the real program: the quick-add hotkey, deep links and the single
// instance, and closing to the tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { sleep, toolPath, useApp } from './lib/harness.mjs';

const app = useApp('shell');

test('the hotkey shows the quick-add window, centred and focused', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  assert.deepEqual(await p.invoke('hotkey_status'), { value: null });
  await p.switchToLabel('quickadd');
  assert.deepEqual(await p.invoke('window.is_visible'), { value: false });
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await p.waitFor("return document.visibilityState === 'visible' && document.hasFocus()");
  assert.deepEqual(await p.invoke('window.is_visible'), { value: true });
  // Pressing it again keeps it up.
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await sleep(300);
  assert.deepEqual(await p.invoke('window.is_visible'), { value: true });
  await p.quit();
});

test('a hotkey held by another program is reported and start-up goes on', async () => {
  const grabber = spawn(toolPath('e2e_grab_key'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      grabber.stdout.once('data', resolve);
      grabber.once('exit', (c) => reject(new Error(`grab_key exited with ${c}`)));
    });
    const p = await app.launch();
    await p.switchToLabel('main');
    assert.deepEqual(await p.invoke('hotkey_status'), { value: 'CmdOrCtrl+Shift+Space' });
    const lines = p
      .log()
      .split('\n')
      .filter((l) =>
        l.startsWith('[veltora-tasks] quick-add hotkey unavailable (CmdOrCtrl+Shift+Space): '),
      );
    assert.equal(lines.length, 1, p.log());
    await p.quit();
  } finally {
    grabber.kill();
  }
});

test('a second launch hands its link over, exits 0 and the first instance shows main', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  // Listen for the link event and hide main first, so that showing it is observable.
  await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__links = 0;
    await ipc.invoke('event.listen', { event: 'tasks-link' });
    ipc.subscribe('tasks-link', () => { window.__links += 1; });
    await ipc.invoke('window.hide');`);
  assert.deepEqual(await p.invoke('window.is_visible'), { value: false });

  const first = await app.runToExit(['veltora-tasks://project/p-1?org=o-1']);
  assert.equal(first.code, 0, first.out);
  const second = await app.runToExit(['VELTORA-TASKS://project/p-2']);
  assert.equal(second.code, 0, second.out);

  await p.waitFor('return window.__links === 2');
  assert.deepEqual(await p.invoke('window.is_visible'), { value: true });
  // Only the later link waits; taking it empties the slot.
  assert.deepEqual(await p.invoke('take_pending_link'), { value: 'veltora-tasks://project/p-2' });
  assert.deepEqual(await p.invoke('take_pending_link'), { value: null });

  // An argument that is not a link still brings main back, and stores nothing.
  await p.invoke('window.hide');
  const plain = await app.runToExit(['--something']);
  assert.equal(plain.code, 0, plain.out);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.deepEqual(await p.invoke('take_pending_link'), { value: null });
  await p.quit();
});

test('a launch with a link as its only argument leaves it waiting', async () => {
  const p = await app.launch({ args: ['veltora-tasks://project/launch-1'] });
  await p.switchToLabel('main');
  assert.deepEqual(await p.invoke('take_pending_link'), {
    value: 'veltora-tasks://project/launch-1',
  });
  await p.quit();
});

test('closing main hides it with its page intact', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute('window.__kept = 42');
  await p.invoke('window.close');
  await sleep(300);
  assert.deepEqual(await p.invoke('window.is_visible'), { value: false });
  assert.equal(p.program.exitCode, null);
  // A second launch brings it back.
  const again = await app.runToExit([]);
  assert.equal(again.code, 0, again.out);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.equal(await p.execute('return window.__kept'), 42);
  await p.quit();
});
