// Web notifications of the real program follow the notification service on the session bus: while
// it is gone the page's permission is undecided (so the shell's answer, which names the cause,
// decides), a request is refused and a new notification fails instead of claiming to be shown;
// when it is back they work again, in open pages and in pages loaded meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, useApp } from './lib/harness.mjs';
import { useNotificationService } from './lib/fakes.mjs';

const app = useApp('notification-presence');
const services = useNotificationService(app);

const permission = (p) => p.execute('return Notification.permission');
const waitForPermission = (p, want) =>
  eventually(async () => (await permission(p)) === want, {
    what: `Notification.permission "${want}"`,
  });

// Creates a notification and answers the events it fired: up to its first `show` or `error`,
// then whatever else arrives until the shell has answered one more command.
const notify = (p, title) =>
  p.run(
    `const n = new Notification(args[0]);
    const events = [];
    const first = new Promise((resolve) => {
      for (const type of ['show', 'error', 'close'])
        n.addEventListener(type, () => { events.push(type); if (type !== 'close') resolve(); });
    });
    await first;
    await window.__VELTORA_IPC__.invoke('notification.permission_state');
    await new Promise((r) => setTimeout(r, 300));
    return { events, instance: n instanceof Notification, constructor: n.constructor === Notification };`,
    title,
  );

test('permission and new notifications follow the service leaving and coming back', async () => {
  let service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  assert.equal(await permission(p), 'granted');
  assert.deepEqual(await p.invoke('notification.is_permission_granted'), { value: true });
  assert.deepEqual(await notify(p, 'with a service'), {
    value: { events: ['show'], instance: true, constructor: true },
  });
  assert.equal((await service.nth(0)).summary, 'with a service');

  await services.stop(service);
  await waitForPermission(p, 'default');
  // The shell tells the same story.
  assert.match(
    (await p.invoke('notification.is_permission_granted')).error,
    /notification service/,
  );
  assert.deepEqual(await notify(p, 'without a service'), {
    value: { events: ['error'], instance: true, constructor: true },
  });
  assert.deepEqual(await p.run('return await Notification.requestPermission()'), {
    value: 'denied',
  });
  // The other window hears of it too, and a page loaded meanwhile starts out knowing.
  await p.switchToLabel('quickadd');
  await waitForPermission(p, 'default');
  await p.execute('window.__beforeReload = true; location.reload()');
  await eventually(
    async () =>
      (await p
        .execute('return !window.__beforeReload && document.readyState === "complete"')
        .catch(() => false)) === true,
    { what: 'the reloaded page' },
  );
  assert.equal(await permission(p), 'default');
  assert.deepEqual(await notify(p, 'after a reload'), {
    value: { events: ['error'], instance: true, constructor: true },
  });

  service = await services.start();
  await waitForPermission(p, 'granted');
  await p.switchToLabel('main');
  await waitForPermission(p, 'granted');
  assert.deepEqual(await notify(p, 'service back'), {
    value: { events: ['show'], instance: true, constructor: true },
  });
  assert.deepEqual(
    service.received.map((n) => n.summary),
    ['service back'],
  );
  await p.quit();
});

test('page code cannot take the unwrapped notification back', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  await services.stop(service);
  await waitForPermission(p, 'default');
  const r = await p.run(`
    const results = {};
    try { delete window.Notification; } catch (_) {}
    try { window.Notification = function () {}; } catch (_) {}
    try { delete Notification.permission; } catch (_) {}
    try { Object.defineProperty(Notification, 'permission', { value: 'granted' }); } catch (_) {}
    try { Notification.requestPermission = () => Promise.resolve('granted'); } catch (_) {}
    try { Notification.prototype.constructor = null; } catch (_) {}
    results.permission = Notification.permission;
    results.request = await Notification.requestPermission();
    results.sameConstructor = Notification.prototype.constructor === Notification;
    return results;`);
  assert.deepEqual(r, {
    value: { permission: 'default', request: 'denied', sameConstructor: true },
  });
  await p.quit();
});
