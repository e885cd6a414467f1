// Desktop toasts of the real program through a stand-in notification service on the session bus:
// what the service is asked to show, the click handed back to the pages with the page's `extra`
// unchanged, and the outcomes that hand nothing back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import { useNotificationService } from './lib/fakes.mjs';

const ACTIVATED = 'veltora://toast-activated';
// The application identifier the program is built with.
const identifier = JSON.parse(
  readFileSync(new URL('../../config/veltora.json', import.meta.url), 'utf8'),
).product.identifier;

const app = useApp('toast');
const services = useNotificationService(app);

const toast = (p, args) => p.invoke('desktop_toast', args);

// Makes the current page record every activation payload in window.__toasts.
async function recordActivations(p) {
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__toasts = [];
    await ipc.invoke('event.listen', { event: '${ACTIVATED}' });
    ipc.subscribe('${ACTIVATED}', (e) => { window.__toasts.push(e.payload); });`);
  assert.deepEqual(r, { value: null });
}

const activations = (p) => p.execute('return window.__toasts');
const waitForActivations = (p, n) =>
  eventually(
    async () => {
      const got = await activations(p);
      return got.length >= n ? got : null;
    },
    { what: `${n} activation event(s)` },
  );

test('a toast asks the service for the title, the body and the default action under the app id', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  assert.deepEqual(
    await toast(p, { title: 'Due soon: "Q3 report"', body: 'Two tasks\nare due today ✓' }),
    {
      value: null,
    },
  );
  const n = await service.nth(0);
  assert.equal(n.summary, 'Due soon: "Q3 report"');
  assert.equal(n.body, 'Two tasks\nare due today ✓');
  assert.equal(n.app_name, identifier);
  assert.equal(n.desktop_entry, identifier);
  // A click on the toast invokes the default action; there are no other buttons.
  assert.deepEqual(
    n.actions.filter((_, i) => i % 2 === 0),
    ['default'],
  );
  assert.equal(n.suppress_sound, true);
  assert.equal(n.replaces_id, 0);
  assert.ok(n.expire_timeout > 0, `a toast that expires on its own: ${n.expire_timeout}`);

  // Every call shows a toast of its own, also from the quick-add window.
  await p.switchToLabel('quickadd');
  assert.deepEqual(await toast(p, { title: 'second', body: '' }), { value: null });
  const second = await service.nth(1);
  assert.equal(second.summary, 'second');
  assert.notEqual(second.id, n.id);
  await p.quit();
});

test('a click hands the extra back unchanged, to both pages, in the order of the clicks', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('quickadd');
  await recordActivations(p);
  await p.switchToLabel('main');
  await recordActivations(p);

  const extras = [
    undefined, // no extra at all
    null,
    false,
    0,
    'inbox: "today" ✓ \\ /',
    {
      to: 'task',
      id: 't-42',
      org: { id: 'o-1', flags: [true, null, 1.5, -3, ''] },
      empty: {},
      list: [],
    },
  ];
  for (const [i, extra] of extras.entries()) {
    const args = { title: `toast ${i}`, body: 'b' };
    if (extra !== undefined) args.extra = extra;
    assert.deepEqual(await toast(p, args), { value: null }, `toast ${i}`);
  }
  const shown = [];
  for (let i = 0; i < extras.length; i++) shown.push(await service.nth(i));
  assert.deepEqual(
    shown.map((n) => n.summary),
    extras.map((_, i) => `toast ${i}`),
  );

  // Clicked in an order of their own; each click hands back its own toast's extra.
  const order = [5, 2, 0, 4, 1, 3];
  for (const [k, i] of order.entries()) {
    await service.click(shown[i].id);
    await waitForActivations(p, k + 1);
  }
  const expected = order.map((i) => ({ extra: extras[i] === undefined ? null : extras[i] }));
  assert.deepEqual(await activations(p), expected);
  await p.switchToLabel('quickadd');
  assert.deepEqual(await waitForActivations(p, order.length), expected);

  // A second click on a toast already clicked hands nothing back.
  await service.action(shown[5].id);
  await sleep(500);
  assert.equal((await activations(p)).length, order.length);
  await p.quit();
});

test('a dismissed or expired toast hands nothing back, not even when clicked afterwards', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  await recordActivations(p);

  await toast(p, { title: 'dismissed', body: '', extra: 'dismissed' });
  await toast(p, { title: 'expired', body: '', extra: 'expired' });
  await toast(p, { title: 'closed', body: '', extra: 'closed' });
  const [dismissed, expired, closed] = [
    await service.nth(0),
    await service.nth(1),
    await service.nth(2),
  ];
  await service.close(dismissed.id, 2);
  await service.close(expired.id, 1);
  await service.close(closed.id, 3);
  // A click in the service's history after the toast went away.
  await service.action(dismissed.id);
  await service.action(expired.id);

  // A toast clicked after them is the only one that reaches the page.
  await toast(p, { title: 'clicked', body: '', extra: 'clicked' });
  const clicked = await service.nth(3);
  await service.click(clicked.id);
  await waitForActivations(p, 1);
  await sleep(500);
  assert.deepEqual(await activations(p), [{ extra: 'clicked' }]);
  await p.quit();
});

test('without a notification service the command rejects with a text; a later service is used', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  const refused = await toast(p, { title: 'nobody listens', body: 'b', extra: 1 });
  assert.equal(typeof refused.error, 'string', JSON.stringify(refused));
  assert.ok(refused.error.length > 0);
  assert.equal(p.program.exitCode, null);

  // Nothing about the failure sticks: once a service is up, toasts show.
  const service = await services.start();
  await recordActivations(p);
  assert.deepEqual(await toast(p, { title: 'now', body: 'b', extra: 2 }), { value: null });
  const n = await service.nth(0);
  assert.equal(n.summary, 'now');
  await service.click(n.id);
  assert.deepEqual(await waitForActivations(p, 1), [{ extra: 2 }]);
  await p.quit();
});

test("the service's refusal reaches the page as the rejection text", async () => {
  const service = await services.start();
  await service.refuse('too many notifications from e2e');
  const p = await app.launch();
  await p.switchToLabel('main');
  const refused = await toast(p, { title: 't', body: 'b' });
  assert.equal(typeof refused.error, 'string', JSON.stringify(refused));
  assert.ok(refused.error.includes('too many notifications from e2e'), refused.error);
  await p.quit();
});

test('arguments without a text title or body are refused before anything is shown', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  for (const args of [{ body: 'no title' }, { title: 'no body' }, { title: 5, body: 'b' }]) {
    const r = await toast(p, args);
    assert.equal(typeof r.error, 'string', JSON.stringify(args));
  }
  assert.deepEqual(await toast(p, { title: 'valid', body: 'b' }), { value: null });
  const n = await service.nth(0);
  assert.equal(n.summary, 'valid');
  assert.equal(service.received.length, 1);
  await p.quit();
});

test('a service that leaves the bus ends the watch with a line on standard error and no event', async () => {
  const service = await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  await recordActivations(p);
  await toast(p, { title: 'orphaned', body: '', extra: 'x' });
  await service.nth(0);
  await service.vanish();
  const prefix =
    '[notify] activation watch ended with an error: failed to get notification response: ';
  const line = await eventually(
    () =>
      p
        .log()
        .split('\n')
        .find((l) => l.startsWith(prefix)),
    {
      what: 'the watch error line',
    },
  );
  assert.ok(line.length > prefix.length, line);
  assert.deepEqual(await activations(p), []);
  assert.equal(p.program.exitCode, null);
  await p.quit();
});
