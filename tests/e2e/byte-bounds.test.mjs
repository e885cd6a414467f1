// The byte and request paths under a page that misbehaves: a Blob posted to the upload URL, a
// streamed body held unread, requests that never end. The program keeps answering, its memory
// stays bounded, and a reload ends the page's transfers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import { useLocalServer } from './lib/localServer.mjs';

const app = useApp('byte-bounds');

let endlessSent = 0;
const neverSockets = new Set();
const local = useLocalServer((req, res) => {
  if (req.url === '/endless.bin') {
    // As fast as the connection takes it, without end and without a length.
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    const block = Buffer.alloc(1 << 20, 7);
    const pump = () => {
      while (!res.destroyed) {
        endlessSent += block.length;
        if (!res.write(block)) return res.once('drain', pump);
      }
    };
    pump();
  } else if (req.url === '/never') {
    neverSockets.add(req.socket);
    req.socket.once('close', () => neverSockets.delete(req.socket));
  } else {
    res.writeHead(404).end();
  }
});

// Resident memory of the program and every process it started, in bytes.
function treeRss(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // gone meanwhile
    }
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

const request = (url, handle) =>
  `window.__VELTORA_IPC__.invoke('http.request', { url: ${JSON.stringify(url)}, method: 'GET',
     headers: [], bodyBase64: null, handle: ${JSON.stringify(handle)} })`;

test('a Blob posted to the upload URL is refused and the program keeps answering', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`
    const url = 'app://localhost/__veltora/upload';
    const post = (body) => fetch(url, { method: 'POST', body }).then((res) => res.status, (e) => 'failed: ' + e);
    const form = new FormData();
    form.append('part', new Blob(['hello']));
    const statuses = [
      await post(new Blob(['hello'])),
      await post(new Blob([new Blob(['a']), new Blob(['b'])])),
      await post(new Blob([new Uint8Array(1024)])),
      await post(form),
      await post(new Uint8Array([1, 2, 3])),
    ];
    const viaScript = await window.__VELTORA_IPC__.upload(new Blob(['hello'])).then(() => 'kept', (e) => String(e));
    const own = await window.__VELTORA_IPC__.upload(new Uint8Array([1, 2, 3]));
    const version = await window.__VELTORA_IPC__.invoke('app.version');
    return { statuses, viaScript, own, version: typeof version };`);
  assert.deepEqual(r.value?.statuses, [403, 403, 403, 403, 403], JSON.stringify(r));
  assert.equal(r.value.viaScript, 'the body could not be handed over');
  assert.match(
    r.value.own,
    /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/,
    "the page's own uploads work",
  );
  assert.equal(r.value.version, 'string');
  await p.quit();
});

test("page code cannot lift the upload key from the script's own uploads", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  // What hostile page code can reach: a setter and getters on Object.prototype that the fetch
  // options or the headers record would trigger, and a replaced Function.prototype.call.
  const r = await p.run(`
    const seen = [];
    const spy = (name) => Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { seen.push(JSON.stringify(this)); return undefined; },
      set(v) { seen.push(String(v)); },
    });
    for (const name of ['X-Veltora-Upload', 'x-veltora-upload', 'signal', 'priority', 'duplex',
                        'referrer', 'keepalive', 'integrity', 'window', 'mode', 'credentials'])
      spy(name);
    const call = Function.prototype.call;
    Function.prototype.call = function (...args) { seen.push(JSON.stringify(args)); return call.apply(this, args); };
    let url;
    try {
      url = await window.__VELTORA_IPC__.upload(new Uint8Array([1, 2, 3]));
    } finally {
      Function.prototype.call = call;
    }
    return { url, seen: seen.join(' ') };`);
  assert.match(r.value?.url ?? '', /^app:\/\/localhost\/__veltora\/bytes\//, JSON.stringify(r));
  assert.doesNotMatch(
    r.value.seen,
    /X-Veltora-Upload|[0-9a-f]{32}/i,
    'the key never reached page code',
  );
  await p.quit();
});

// Without back-pressure the program read such a body as fast as the server sent it, gigabytes in
// seconds. Here the server is held back once the program's window is full.
test('an endless body held unread keeps memory bounded while commands still answer', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  await sleep(1000); // let start-up settle before the baseline
  const baseline = treeRss(p.pid);
  endlessSent = 0;
  const r = await p.run(`
    const answer = await ${request('http://localhost:3001/endless.bin', 'endless')};
    // Both ways a page can hold the body without reading it.
    window.__plain = await fetch(answer.bodyUrl);
    return { hasUrl: typeof answer.bodyUrl === 'string' };`);
  assert.deepEqual(r.value, { hasUrl: true }, JSON.stringify(r));
  const r2 = await p.run(`
    const answer = await ${request('http://localhost:3001/endless.bin', 'endless2')};
    window.__held = await window.__VELTORA_IPC__.readBody(answer.bodyUrl);
    return true;`);
  assert.equal(r2.value, true, JSON.stringify(r2));
  // Wait until the server can send no more (or has sent far too much).
  let last = -1;
  await eventually(
    async () => {
      const now = endlessSent;
      const settled = now === last || now > 1024 * 1024 * 1024;
      last = now;
      return settled;
    },
    { timeout: 60_000, interval: 2000, what: 'the server to be held back' },
  );
  const growth = treeRss(p.pid) - baseline;
  const answered = await p.run(`return await window.__VELTORA_IPC__.invoke('app.version');`);
  assert.equal(typeof answered.value, 'string', JSON.stringify(answered));
  assert.ok(
    endlessSent < 200 * 1024 * 1024,
    `the server sent ${endlessSent} bytes into two unread bodies`,
  );
  assert.ok(growth < 200 * 1024 * 1024, `memory grew by ${growth} bytes`);
  await p.quit();
});

test("a reload ends the page's transfers that wait for an answer", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.run(`
    window.__pending = [];
    for (let i = 0; i < 10; i++)
      window.__pending.push(window.__VELTORA_IPC__.invoke('http.request', { url: 'http://localhost:3001/never',
        method: 'GET', headers: [], bodyBase64: null, handle: 'never' + i }).catch(() => null));
    return true;`);
  await eventually(() => neverSockets.size === 10, { what: 'ten requests to reach the server' });
  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor('return window.__beforeReload === undefined && !!window.__VELTORA_IPC__');
  await eventually(() => neverSockets.size === 0, { what: 'the reload to close every connection' });
  await p.quit();
});
