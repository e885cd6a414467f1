// The two windows' views share one web process, and each keeps its own label, command admission
// and navigation lock; the hidden one's page is told it is hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { programPath, sleep, useApp } from './lib/harness.mjs';

const app = useApp('shared-process');

// Our own descendants: parent links from /proc.
function descendants(root) {
  const children = new Map();
  const info = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
      info.set(Number(name), comm);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const stack = [...(children.get(root) ?? [])];
  while (stack.length) {
    const pid = stack.pop();
    out.push({ pid, comm: info.get(pid) });
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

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
