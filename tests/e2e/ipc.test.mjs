// The command channel of the real program as the page sees it: object answers and events keep
// the key order the shell wrote, and arguments nested too deeply are refused while the program
// goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp } from './lib/harness.mjs';

const app = useApp('ipc');

async function launch() {
  const p = await app.launch();
  await p.switchToLabel('main');
  return p;
}

const TOO_DEEP = 'IPC message arguments are nested deeper than 128 levels';

test('object answers and events reach the page with their keys in the order written', async () => {
  const p = await launch();
  // Keys are read in the page: whatever carries the result back to the test cannot reorder them.
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    const keys = (v) => Object.keys(v).join(',');
    const out = { startup: new Set(), token: new Set(), listener: new Set(), size: new Set(), events: [] };
    const orgId = 'org_ipc_order_' + Date.now();
    const token = { access_token: 'tok', expires_at: 1767225600000, org_id: orgId, org_name: 'Order',
      user_id: 'u1', email: 'o@example.com', client_id: 'c1' };
    await ipc.invoke('save_token', { token });
    try {
      for (let i = 0; i < 15; i++) {
        out.startup.add(keys(await ipc.invoke('get_startup_state')));
        out.token.add(keys(await ipc.invoke('load_token', { orgId })));
        out.size.add(keys(await ipc.invoke('window.inner_size')));
      }
      for (let i = 0; i < 5; i++) {
        out.listener.add(keys(await ipc.invoke('start_oauth_listener')));
        await ipc.invoke('cancel_oauth_listener');
      }
    } finally {
      await ipc.invoke('clear_token', { orgId });
    }
    // A page-emitted event comes back to the page with its payload as sent: the arguments reach
    // the shell, and the event the page, with their keys in order.
    await ipc.invoke('event.listen', { event: 'ipc-order' });
    const got = new Promise((resolve) => ipc.subscribe('ipc-order', (e) => resolve(e.payload)));
    await ipc.invoke('event.emit', { event: 'ipc-order', payload: { to: 'inbox', id: 'n1', z: { b: 1, a: 2 } } });
    const payload = await got;
    return { startup: [...out.startup], token: [...out.token], listener: [...out.listener],
      size: [...out.size], event: JSON.stringify(payload) };`);
  assert.deepEqual(
    r.value,
    {
      startup: ['enabled,locked,mechanism'],
      token: ['access_token,expires_at,org_id,org_name,user_id,email,client_id'],
      listener: ['redirectUri,port'],
      size: ['width,height'],
      event: '{"to":"inbox","id":"n1","z":{"b":1,"a":2}}',
    },
    JSON.stringify(r),
  );
});

test('arguments nested deeper than 128 levels are refused and the program goes on', async () => {
  const p = await launch();
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    // nest(n): n arrays around a number, so { payload: nest(n) } is n + 1 levels deep.
    const nest = (depth) => { let v = 1; for (let i = 0; i < depth; i++) v = [v]; return v; };
    const outcome = (promise) => promise.then(() => 'answered', (e) => String(e));
    return {
      // The argument object is the first level.
      at128: await outcome(ipc.invoke('event.emit', { event: 'deep', payload: nest(127) })),
      at129: await outcome(ipc.invoke('event.emit', { event: 'deep', payload: nest(128) })),
      toast15k: await outcome(ipc.invoke('desktop_toast', { title: 't', body: 'b', extra: nest(15000) })),
      toast40k: await outcome(ipc.invoke('desktop_toast', { title: 't', body: 'b', extra: nest(40000) })),
      emit40k: await outcome(ipc.invoke('event.emit', { event: 'deep', payload: nest(40000) })),
      version: await ipc.invoke('app.version'),
    };`);
  assert.equal(r.value.at128, 'answered', JSON.stringify(r));
  assert.equal(r.value.at129, TOO_DEEP);
  assert.equal(r.value.toast15k, TOO_DEEP);
  assert.equal(r.value.toast40k, TOO_DEEP);
  assert.equal(r.value.emit40k, TOO_DEEP);
  assert.match(r.value.version, /^\d+\.\d+\.\d+$/);
});
