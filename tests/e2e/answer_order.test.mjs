// Object answers of the real program keep their key order as the page sees it, on every call,
// and a toast's `extra` comes back with its keys as the page sent them. The page itself turns
// each answer into text, so nothing between the page and this test can reorder the keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, useApp } from './lib/harness.mjs';
import { useNotificationService } from './lib/fakes.mjs';

const app = useApp('answer-order', { ready: (p) => p.switchToLabel('main') });
const services = useNotificationService(app);

// A session of its own (the keyring is shared with the other files), removed again below.
const ORG_ID = 'org_answer_order_e2e';
const TOKEN =
  '{"access_token":"at","expires_at":1767225600000,"org_id":"org_answer_order_e2e",' +
  '"org_name":"Ordre & Co","user_id":"u-1","email":"a@example.com","client_id":"c-1"}';

test('object answers keep their key order on every call', async () => {
  const p = await app.launch();
  const r = await p.run(
    `const ipc = window.__VELTORA_IPC__;
     const text = async (cmd, a) => JSON.stringify(await ipc.invoke(cmd, a));
     // Stored with its keys in another order: the answer is always the record's own order.
     const token = JSON.parse(args[0]);
     const shuffled = {};
     for (const key of Object.keys(token).reverse()) shuffled[key] = token[key];
     await ipc.invoke('save_token', { token: shuffled });
     const out = { token: [], startup: [], listener: [] };
     try {
       for (let i = 0; i < 8; i++) {
         out.token.push(await text('load_token', { orgId: token.org_id }));
         out.startup.push(await text('get_startup_state'));
         out.listener.push(await text('start_oauth_listener'));
       }
     } finally {
       await ipc.invoke('cancel_oauth_listener');
       await ipc.invoke('clear_token', { orgId: token.org_id });
     }
     return out;`,
    TOKEN,
  );
  assert.ok('value' in r, JSON.stringify(r));
  const { token, startup, listener } = r.value;
  for (const answer of token) assert.equal(answer, TOKEN);
  // This test's own configuration folder holds no login item.
  for (const answer of startup)
    assert.equal(answer, '{"enabled":false,"locked":false,"mechanism":"login-item"}');
  for (const answer of listener) {
    const port = JSON.parse(answer).port;
    assert.equal(
      answer,
      `{"redirectUri":"http://127.0.0.1:${port}/oauth/callback","port":${port}}`,
    );
  }
  assert.deepEqual(await p.invoke('load_token', { orgId: ORG_ID }), {
    value: null,
  });
});

test("a toast's extra comes back as the page sent it", async () => {
  const service = await services.start();
  const p = await app.launch();
  const armed = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__extras = [];
    await ipc.invoke('event.listen', { event: 'veltora://toast-activated' });
    ipc.subscribe('veltora://toast-activated', (e) => {
      window.__extras.push(JSON.stringify(e.payload));
    });`);
  assert.deepEqual(armed, { value: null });

  const extras = [
    { to: 'inbox', id: 'n1' },
    { z: 1, y: { b: [true, { d: null, c: 'é' }], a: '' }, x: [] },
  ];
  for (const [i, extra] of extras.entries()) {
    assert.deepEqual(await p.invoke('desktop_toast', { title: `t${i}`, body: 'b', extra }), {
      value: null,
    });
    await service.click((await service.nth(i)).id);
    await eventually(async () => (await p.execute('return window.__extras')).length > i, {
      what: `activation ${i}`,
    });
  }
  assert.deepEqual(
    await p.execute('return window.__extras'),
    extras.map((extra) => JSON.stringify({ extra })),
  );
});
