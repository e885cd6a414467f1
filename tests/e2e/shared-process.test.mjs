// The two windows' views share one web process, and each keeps its own label, command admission
// and navigation lock; the hidden one's page is told it is hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import { programPath, sleep, useApp } from './lib/harness.mjs';
import { descendants, exeOf } from './lib/processes.mjs';

const app = useApp('shared-process');

test('both windows run in one web process, each with its own label, rights, lock and visibility', async () => {
  const p = await app.launch();
  await p.switchToLabel('quickadd');
  await p.waitFor("return document.querySelector('[data-testid=quickadd]') !== null");

  const program = realpathSync(programPath());
  const ours = descendants(process.pid);
  const shell = ours.filter((x) => exeOf(x.pid) === program);
  assert.equal(shell.length, 1, JSON.stringify(ours));
  const web = descendants(shell[0].pid).filter((x) => x.comm.startsWith('WebKitWebProces'));
  assert.equal(web.length, 1, `web processes: ${JSON.stringify(web)}`);

  assert.equal(
    await p.execute('return window.__VELTORA_IPC__.metadata.currentWindow.label'),
    'quickadd',
  );
  // The hidden window's page knows it is hidden: no animation frames, throttled timers.
  assert.equal(await p.execute('return document.visibilityState'), 'hidden');
  const quick = await p.invoke('updater.check');
  assert.ok(quick.error?.includes('updater.check'), JSON.stringify(quick));
  assert.deepEqual(
    await p.invoke('window.is_visible'),
    { value: false },
    'the command acts on quickadd',
  );
  await p.execute("window.__probe = 1; location.href = 'http://127.0.0.1:9/elsewhere'");
  await sleep(1000);
  const state = await p.execute('return { url: location.href, probe: window.__probe }');
  assert.match(state.url, /^app:\/\/localhost\//);
  assert.equal(state.probe, 1);

  await p.switchToLabel('main');
  assert.equal(
    await p.execute('return window.__VELTORA_IPC__.metadata.currentWindow.label'),
    'main',
  );
  assert.deepEqual(await p.invoke('window.is_visible'), { value: true });
  await p.quit();
});
