// The tray icon of the real program, seen from a stand-in tray host on the session bus: its
// identity and tooltip, the left click that shows and hides `main`, and the three-item menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import { FakeTray } from './lib/fakes.mjs';

let tray;
// The host is up before any program starts, so each program registers its item at start-up;
// a launch waits until it is registered with the host.
before(async () => {
  tray = await FakeTray.start();
});
after(async () => {
  await tray?.stop();
});
const app = useApp('tray', { ready: (p) => tray.waitForItemOf(p.pid) });

const mainVisible = (p, want) =>
  eventually(async () => (await p.value('window.is_visible')) === want, {
    what: `main ${want ? 'visible' : 'hidden'}`,
  });

test('the item registers as veltora-tray with the product name as tooltip and no title', async () => {
  const p = await app.launch();
  assert.equal(await tray.id(), 'veltora-tray');
  assert.equal(await tray.tooltip(), 'Veltora Tasks');
  assert.equal(await tray.title(), '');
  await p.quit();
});

test('the menu holds open, quick add and quit, in that order, all enabled', async () => {
  const p = await app.launch();
  const menu = await tray.menu();
  assert.deepEqual(
    menu.map(({ label, enabled }) => ({ label, enabled })),
    [
      { label: 'Open Veltora Tasks', enabled: true },
      { label: 'Quick add task', enabled: true },
      { label: 'Quit', enabled: true },
    ],
  );
  await p.quit();
});

test('a left click hides a visible main and shows a hidden one', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute('window.__kept = "still here"');
  assert.equal(await p.value('window.is_visible'), true);

  await tray.activate();
  await mainVisible(p, false);
  await tray.activate();
  await mainVisible(p, true);
  await p.waitFor("return document.visibilityState === 'visible'");
  // A second round: the toggle keeps working and the page is the same one throughout.
  await tray.activate();
  await mainVisible(p, false);
  await tray.activate();
  await mainVisible(p, true);
  assert.equal(await p.execute('return window.__kept'), 'still here');
  await p.quit();
});

test('a right or a middle click leaves main as it is', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await tray.context(1800, 1050);
  await tray.secondary();
  await sleep(500);
  assert.equal(await p.value('window.is_visible'), true);
  await p.value('window.hide');
  await tray.context(1800, 1050);
  await tray.secondary();
  await sleep(500);
  assert.equal(await p.value('window.is_visible'), false);
  // The left click still works afterwards.
  await tray.activate();
  await mainVisible(p, true);
  await p.quit();
});

test('a minimized main counts as visible: a click hides it, the next restores it', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.value('window.minimize');
  await eventually(async () => (await p.value('window.is_minimized')) === true, {
    what: 'main minimized',
  });
  assert.equal(await p.value('window.is_visible'), true);

  await tray.activate();
  await mainVisible(p, false);

  await tray.activate();
  await mainVisible(p, true);
  await eventually(async () => (await p.value('window.is_minimized')) === false, {
    what: 'main restored',
  });
  await eventually(async () => (await p.value('window.is_focused')) === true, {
    what: 'main focused',
  });
  await p.quit();
});

test('menu: open shows a hidden main, quick add shows the quick-add window', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.value('window.hide');
  await mainVisible(p, false);
  await tray.click('Open Veltora Tasks');
  await mainVisible(p, true);
  // Choosing it again on a visible main keeps it up (it is not a toggle).
  await tray.click('Open Veltora Tasks');
  await sleep(300);
  assert.equal(await p.value('window.is_visible'), true);

  await p.switchToLabel('quickadd');
  assert.equal(await p.value('window.is_visible'), false);
  await tray.click('Quick add task');
  await eventually(async () => (await p.value('window.is_visible')) === true, {
    what: 'quick add shown',
  });
  await p.waitFor("return document.visibilityState === 'visible' && document.hasFocus()");
  // main is left as it was.
  await p.switchToLabel('main');
  assert.equal(await p.value('window.is_visible'), true);
  await p.quit();
});

test('update_tray from the page sets the tooltip and the title', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  assert.equal(
    await p.value('update_tray', {
      tooltip: '3 tasks due · 1 agent running',
      title: 'Veltora (3)',
    }),
    null,
  );
  await eventually(async () => (await tray.tooltip()) === '3 tasks due · 1 agent running', {
    what: 'tooltip',
  });
  assert.equal(await tray.title(), 'Veltora (3)');

  // Empty texts clear the tooltip and leave no title; neither is refused.
  assert.equal(await p.value('update_tray', { tooltip: '', title: '' }), null);
  await eventually(async () => (await tray.tooltip()) === '', { what: 'empty tooltip' });
  assert.equal(await tray.title(), '');

  // Also from the quick-add window.
  await p.switchToLabel('quickadd');
  assert.equal(await p.value('update_tray', { tooltip: 'from quick add', title: 'q' }), null);
  await eventually(async () => (await tray.tooltip()) === 'from quick add', {
    what: 'tooltip from quickadd',
  });
  assert.equal(await tray.title(), 'q');

  // A missing text is refused by the command, and the icon keeps what it had.
  const refused = await p.invoke('update_tray', { tooltip: 'no title given' });
  assert.equal(typeof refused.error, 'string', JSON.stringify(refused));
  assert.equal(await tray.tooltip(), 'from quick add');
  await p.quit();
});

test('closing main hides it; a click on the icon brings it back with the page intact', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute('window.__kept = 42; document.body.dataset.probe = "kept"');
  // The page's own window handle asks the shell to close the window.
  assert.equal(await p.value('window.close'), null);
  await mainVisible(p, false);
  assert.equal(p.program.exitCode, null);

  await tray.activate();
  await mainVisible(p, true);
  await p.waitFor("return document.visibilityState === 'visible'");
  assert.deepEqual(await p.execute('return [window.__kept, document.body.dataset.probe]'), [
    42,
    'kept',
  ]);
  await p.quit();
});

test('menu Quit ends the program with exit code 0', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await tray.click('Quit');
  assert.deepEqual(await p.exitWithin(), { code: 0, signal: null });
  // Its item leaves the host with it.
  await tray.tool.waitForEvent((l) =>
    l.startsWith(`unregistered org.kde.StatusNotifierItem-${p.pid}-`),
  );
  await p.quit();
});

test('menu Quit ends the program with exit code 0 while a sign-in wait is in progress', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  const listener = await p.value('start_oauth_listener');
  assert.ok(listener && typeof listener.port === 'number', JSON.stringify(listener));
  // The wait for the browser's redirect is left running.
  await p.execute(`
    window.__wait = 'pending';
    window.__VELTORA_IPC__.invoke('await_oauth_redirect').then(
      (v) => { window.__wait = { value: v }; },
      (e) => { window.__wait = { error: String(e) }; });`);
  await sleep(500);
  assert.equal(await p.execute('return window.__wait'), 'pending');

  await tray.click('Quit');
  assert.deepEqual(await p.exitWithin(), { code: 0, signal: null });
  await p.quit();
});
