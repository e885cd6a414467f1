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
let inlineRequests = 0;
const neverSockets = new Set();
const endlessSockets = new Set();
const bigSockets = new Set();
const local = useLocalServer((req, res) => {
  if (req.url === '/endless.bin') {
    // As fast as the connection takes it, without end and without a length.
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    endlessSockets.add(req.socket);
    req.socket.once('close', () => endlessSockets.delete(req.socket));
    const block = Buffer.alloc(1 << 20, 7);
    const pump = () => {
      while (!res.destroyed) {
        endlessSent += block.length;
        if (!res.write(block)) return res.once('drain', pump);
      }
    };
    pump();
  } else if (req.url === '/inline') {
    inlineRequests += 1;
    req.resume();
    req.on('end', () => res.writeHead(200).end());
  } else if (req.url === '/big16') {
    // 16 MiB with its length, as fast as the connection takes it.
    bigSockets.add(req.socket);
    req.socket.once('close', () => bigSockets.delete(req.socket));
    res.writeHead(200, { 'content-length': 16 << 20 });
    const block = Buffer.alloc(1 << 20, 5);
    let left = 16;
    const pump = () => {
      while (left > 0 && !res.destroyed) {
        left -= 1;
        const more = res.write(block);
        if (left === 0) return res.end();
        if (!more) return res.once('drain', pump);
      }
    };
    pump();
  } else if (req.url === '/ok') {
    res.writeHead(200, { 'content-length': 2 }).end(req.method === 'HEAD' ? undefined : 'ok');
  } else if (req.url === '/nocontent') {
    res.writeHead(204).end();
  } else if (req.url === '/drop') {
    req.socket.destroy(); // no answer at all
  } else if (req.url === '/never') {
    neverSockets.add(req.socket);
    req.socket.once('close', () => neverSockets.delete(req.socket));
  } else {
    res.writeHead(404).end();
  }
});

// Descriptors the program holds open.
const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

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

// Runs `work` and answers what it answered with the process tree's growth at its peak meanwhile
// (sampled every 50 ms), over a baseline taken once start-up has settled.
async function peakGrowthDuring(p, work) {
  await sleep(1000);
  const baseline = treeRss(p.pid);
  let peak = baseline;
  const sampler = setInterval(() => {
    peak = Math.max(peak, treeRss(p.pid));
  }, 50);
  let value;
  try {
    value = await work();
  } finally {
    clearInterval(sampler);
  }
  peak = Math.max(peak, treeRss(p.pid));
  return { value, growth: peak - baseline };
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

// Page code that hooks Object.prototype, arrays and functions sees every object the IPC script
// builds while commands and uploads run; none of them holds the key, so nothing the page caught
// lets it post a body as the script does, and the program keeps answering.
test('the key stays out of reach of setters and getters page code defines', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.run(`
    // What the hooks see, kept with what they took before hooking anything.
    const rawApply = Reflect.apply, rawDefine = Object.defineProperty;
    const seen = [];
    const note = (...values) => rawDefine(seen, seen.length,
      { __proto__: null, value: values, enumerable: true, configurable: true, writable: true });
    const undo = { __proto__: null, n: 0 };
    const spy = (owner, name) => {
      rawDefine(owner, name, { __proto__: null, configurable: true,
        get() { note(this); return undefined; }, set(v) { note(this, v); } });
      undo[undo.n++] = () => delete owner[name];
    };
    const wrap = (owner, name) => {
      const original = owner[name];
      rawDefine(owner, name, { __proto__: null, configurable: true, writable: true,
        value: function (...a) { note(this, a); return rawApply(original, this, a); } });
      undo[undo.n++] = () => rawDefine(owner, name, { __proto__: null, value: original });
    };
    wrap(Function.prototype, 'call');
    wrap(Function.prototype, 'apply');
    wrap(JSON, 'stringify');
    for (const name of ['0', '1', '2']) spy(Array.prototype, name);
    for (const name of ['args', 'key', 'cmd', 'headers', 'body', 'method', 'cache', 'signal',
      'priority', 'duplex', 'referrer', 'referrerPolicy', 'window', 'mode', 'credentials',
      'integrity', 'keepalive', 'redirect', 'X-Veltora-Upload', 'x-veltora-upload',
      'X-Veltora-Length', 'then', Symbol.iterator])
      spy(Object.prototype, name);
    let version, url, refused;
    try {
      version = await window.__VELTORA_IPC__.invoke('app.version', { probe: [1, { a: 'b' }] });
      await window.__VELTORA_IPC__.invoke('event.listen', { event: 'x' });
      url = await window.__VELTORA_IPC__.upload(new Uint8Array([1, 2, 3]));
      refused = await window.__VELTORA_IPC__.upload(new Blob(['x'])).catch((e) => String(e));
    } finally {
      for (let i = undo.n - 1; i >= 0; i--) undo[i]();
    }
    // Every text the hooks caught, anywhere inside what they saw.
    const caught = new Set();
    const visited = new Set();
    const stack = [seen];
    while (stack.length) {
      const x = stack.pop();
      if (typeof x === 'string') { caught.add(x); continue; }
      if (x === null || (typeof x !== 'object' && typeof x !== 'function') || visited.has(x)) continue;
      visited.add(x);
      if (x === window) continue;
      for (const k of Reflect.ownKeys(x)) {
        if (typeof k === 'string') caught.add(k);
        const d = Object.getOwnPropertyDescriptor(x, k);
        if (d && 'value' in d) stack.push(d.value);
      }
    }
    // Each one shaped like the key, tried as the key with a Blob: a body the shell would crash
    // reading, were the key right.
    const candidates = [...caught].filter((c) => /^[0-9a-f]{64}$/.test(c));
    const statuses = [];
    for (const c of candidates)
      statuses.push(await fetch('app://localhost/__veltora/upload', { method: 'POST',
        body: new Blob(['x']), headers: { 'X-Veltora-Upload': c, 'X-Veltora-Length': '1' } })
        .then((res) => res.status));
    const again = await window.__VELTORA_IPC__.invoke('app.version');
    window.__probe = { version, url, refused, seen: seen.length, candidates: candidates.length,
      statuses, again };`);
  // WebDriver's own page-side code loses its answers to the array hooks while they are in place:
  // the page keeps what it found, read once the hooks are gone.
  const v = await eventually(async () => (await p.run('return window.__probe ?? null'))?.value, {
    timeout: 30_000,
    what: 'the probe to finish',
  });
  assert.equal(typeof v.version, 'string', JSON.stringify(v));
  assert.match(v.url, /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/);
  assert.equal(v.refused, 'the body could not be handed over');
  assert.ok(v.seen > 0, 'the hooks saw something');
  assert.equal(v.candidates, 0, `a key-shaped text reached page code: ${JSON.stringify(v)}`);
  assert.equal(v.again, v.version, 'the program is still up');
  await p.quit();
});

// Forty uploads of one 60 MiB buffer started at once: the page's IPC script hands them over one
// at a time, the shell holds room for each from its start and refuses the rest from their
// announced length, so the whole process tree stays far from forty copies.
test('forty large uploads started together keep the process tree within its bound', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const { value: r, growth } = await peakGrowthDuring(p, async () => {
    // Longer than one script may run: the page keeps the outcome, read once it is there.
    await p.run(`
      const body = new Uint8Array(60 * 1024 * 1024).fill(7);
      const started = [];
      for (let i = 0; i < 40; i++)
        started.push(window.__VELTORA_IPC__.upload(body).then((url) => ({ url }), (e) => ({ e: String(e) })));
      Promise.all(started).then(async (results) => {
        window.__uploads = {
          kept: results.filter((x) => x.url).length,
          refusals: [...new Set(results.filter((x) => x.e).map((x) => x.e))],
          version: await window.__VELTORA_IPC__.invoke('app.version'),
        };
      });`);
    return eventually(async () => (await p.run('return window.__uploads ?? null')).value, {
      timeout: 480_000,
      interval: 500,
      what: 'forty uploads to be answered',
    });
  });
  t.diagnostic(`process tree growth at its peak: ${Math.round(growth / 2 ** 20)} MiB`);
  // Two fit in the window at a time; more are kept only once earlier ones expired unclaimed.
  assert.ok(r.kept >= 2 && r.kept < 40, JSON.stringify(r));
  assert.deepEqual(r.refusals, ['the body does not fit in the 160 MiB this window may hold']);
  assert.equal(typeof r.version, 'string', 'the program still answers');
  assert.ok(growth < 700 * 1024 * 1024, `the process tree grew by ${growth} bytes at its peak`);
  await p.quit();
});

// The same forty, each aborted 5 ms after it was handed over: the page's promise fails at once,
// but the upload keeps its turn until the engine is done with its body, so aborting cannot start
// forty copies side by side. The page's next upload still goes through.
test('forty large uploads each aborted at once keep the process tree within its bound', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const { value: r, growth } = await peakGrowthDuring(p, async () => {
    await p.run(`
      const body = new Uint8Array(60 * 1024 * 1024).fill(7);
      (async () => {
        const outcomes = [];
        for (let i = 0; i < 40; i++) {
          const controller = new AbortController();
          const upload = window.__VELTORA_IPC__.upload(body, { signal: controller.signal })
            .then(() => 'kept', (e) => String(e));
          await new Promise((resolve) => setTimeout(resolve, 5));
          controller.abort('aborted');
          outcomes.push(await upload);
        }
        const next = await window.__VELTORA_IPC__.upload(new Uint8Array([1, 2, 3]));
        window.__aborted = {
          outcomes: [...new Set(outcomes)],
          next,
          version: await window.__VELTORA_IPC__.invoke('app.version'),
        };
      })().catch((e) => { window.__aborted = { failed: String(e) }; });`);
    return eventually(async () => (await p.run('return window.__aborted ?? null')).value, {
      timeout: 240_000,
      interval: 500,
      what: 'forty aborted uploads to be answered',
    });
  });
  t.diagnostic(`process tree growth at its peak: ${Math.round(growth / 2 ** 20)} MiB`);
  assert.deepEqual(r.outcomes, ['aborted'], JSON.stringify(r));
  assert.match(
    r.next,
    /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/,
    'the next upload is kept',
  );
  assert.equal(typeof r.version, 'string', 'the program still answers');
  assert.ok(growth < 700 * 1024 * 1024, `the process tree grew by ${growth} bytes at its peak`);
  await p.quit();
});

// A body given inline in the request's arguments is bound like an upload: one byte past it is
// refused before it is decoded, with a text that names the bound, and nothing is sent.
test('an inline request body past the upload bound is refused and nothing is sent', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  inlineRequests = 0;
  const r = await p.run(`
    // 64 MiB and one byte of zeros.
    const bodyBase64 = 'A'.repeat(Math.floor((64 * 1024 * 1024) / 3) * 4) + 'AAA=';
    const refused = await window.__VELTORA_IPC__.invoke('http.request', {
      url: 'http://localhost:3001/inline', method: 'POST', headers: [], bodyBase64, handle: 'inline',
    }).then(() => 'sent', (e) => String(e));
    return { refused, version: await window.__VELTORA_IPC__.invoke('app.version') };`);
  assert.equal(
    r.value?.refused,
    'http.request: the body is larger than the 64 MiB a request may carry; nothing was sent',
    JSON.stringify(r),
  );
  assert.equal(typeof r.value.version, 'string');
  assert.equal(inlineRequests, 0);
  await p.quit();
});

// An argument text past the bound is refused from its length, before the shell copies or parses
// it: the program answers the refusal, stays up, and the next request goes out.
test('a 300 MiB argument is refused with its text and the program stays up', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  inlineRequests = 0;
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    const refused = await ipc.invoke('http.request', {
      url: 'http://localhost:3001/inline', method: 'POST', headers: [],
      bodyBase64: 'A'.repeat(300 * 1024 * 1024), handle: 'huge',
    }).then(() => 'sent', (e) => String(e));
    const next = await ipc.invoke('http.request', {
      url: 'http://localhost:3001/inline', method: 'POST', headers: [], bodyBase64: 'AAAA',
      handle: 'next',
    }).then((a) => a.status, (e) => String(e));
    return { refused, next };`);
  assert.equal(
    r.value?.refused,
    'http.request: the arguments are larger than the 96 MiB a command may carry; nothing was sent',
    JSON.stringify(r),
  );
  assert.equal(r.value.next, 200);
  assert.equal(inlineRequests, 1, 'only the request after the refused one reached the server');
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

// The HTTP facility's other way in: http.fetch names a request by id, and fetch_send,
// fetch_read_body, fetch_cancel and fetch_cancel_body act on it.
const fetchFive = `
  const ipc = window.__VELTORA_IPC__;
  const open = (url) => ipc.invoke('http.fetch', { url, method: 'GET', headers: [], bodyBase64: null });`;

test("requests by id count against the window's bound, and a reload gives back every descriptor", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  await sleep(1000); // let start-up settle before the baseline
  const baseline = openDescriptors(p.pid);
  // Half wait for an answer that never comes, half hold an endless body unread.
  const r = await p.run(`${fetchFive}
    window.__held = [];
    for (let i = 0; i < 32; i++) {
      const rid = await open('http://localhost:3001/never');
      window.__held.push(ipc.invoke('http.fetch_send', { rid }).catch((e) => String(e)));
    }
    for (let i = 0; i < 32; i++) {
      const rid = await open('http://localhost:3001/endless.bin');
      await ipc.invoke('http.fetch_send', { rid });
    }
    const refused = await open('http://localhost:3001/never').then((rid) => 'admitted ' + rid, String);
    const alsoRefused = await ipc.invoke('http.request', { url: 'http://localhost:3001/never',
      method: 'GET', headers: [], bodyBase64: null, handle: 'one-more' }).then(() => 'admitted', String);
    return { refused, alsoRefused };`);
  const bound =
    /refused: this window already has 64 requests in flight; wait for one to finish or cancel one/;
  assert.match(r.value?.refused ?? '', bound, JSON.stringify(r));
  assert.match(r.value.alsoRefused, bound);
  await eventually(() => neverSockets.size === 32 && endlessSockets.size === 32, {
    what: 'every request to reach the server',
  });
  // Each open transfer holds a connection (what start-up still had open at the baseline may have
  // closed since, hence the margin).
  const held = openDescriptors(p.pid) - baseline;
  assert.ok(held >= 48, `only ${held} more descriptors while 64 transfers are open`);

  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor('return window.__beforeReload === undefined && !!window.__VELTORA_IPC__');
  await eventually(() => neverSockets.size === 0 && endlessSockets.size === 0, {
    what: 'the reload to close every connection',
  });
  await eventually(() => openDescriptors(p.pid) <= baseline + 16, {
    what: `the program to hold about its ${baseline} descriptors again`,
  });
  // And the next page's requests go out as before.
  const after = await p.run(`${fetchFive}
    const rid = await open('http://localhost:3001/missing');
    const head = await ipc.invoke('http.fetch_send', { rid });
    const end = await ipc.invoke('http.fetch_read_body', { rid });
    return [head.status, end.byteLength];`);
  assert.deepEqual(after.value, [404, 0], JSON.stringify(after));
  await p.quit();
});

// Eighty downloads at once: those past the downloads' own bound are refused with a text of their
// own, while a plain request made meanwhile is answered; a reload ends the downloads.
test("downloads have a bound of their own: eighty at once leave the page's requests alone", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__downloads = [];
    for (let i = 0; i < 80; i++)
      ipc.invoke('fetch_bytes', { url: 'http://localhost:3001/never', authorization: 'Bearer t' })
        .then(() => 'answered', String).then((e) => window.__downloads.push(e));
    const answer = await ipc.invoke('http.request', { url: 'http://localhost:3001/ok', method: 'GET',
      headers: [], bodyBase64: null, handle: 'beside' }).then((a) => [a.status, a.bodyText], String);
    return { answer, version: await ipc.invoke('app.version') };`);
  assert.deepEqual(r.value?.answer, [200, 'ok'], JSON.stringify(r));
  assert.equal(typeof r.value.version, 'string');
  const refused = await eventually(
    async () => {
      const seen = (await p.run('return window.__downloads')).value ?? [];
      return seen.length >= 64 && seen;
    },
    { what: 'the downloads past the bound to be refused' },
  );
  assert.deepEqual(
    [...new Set(refused)],
    ['fetch_bytes: refused: 16 downloads are already running; wait for one to finish'],
  );
  assert.equal(refused.length, 64);
  await eventually(() => neverSockets.size === 16, {
    what: 'sixteen downloads to reach the server',
  });

  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor('return window.__beforeReload === undefined && !!window.__VELTORA_IPC__');
  await eventually(() => neverSockets.size === 0, { what: 'the reload to end every download' });
  // The next page downloads again once the gone page's downloads have let go of their threads
  // (a moment after their connections closed).
  const after = await eventually(
    async () => {
      const v = (
        await p.run(`
        return await window.__VELTORA_IPC__.invoke('fetch_bytes',
          { url: 'http://localhost:3001/missing', authorization: '' }).then(() => 'answered', String);`)
      ).value;
      return !/already running/.test(v) && v;
    },
    { what: "the next page's download to be admitted" },
  );
  assert.equal(after, 'fetch_bytes: HTTP 404');
  await p.quit();
});

// Requests by id that end on the server's side (no answer at all, a HEAD, a 204) and are never
// read or cancelled by the page: more of them than the window's bound, and the window still
// makes requests.
test('requests by id that failed or had no body give their place back', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`${fetchFive}
    const out = {};
    for (const [what, url, method] of [['failed', 'http://localhost:3001/drop', 'GET'],
        ['head', 'http://localhost:3001/ok', 'HEAD'], ['204', 'http://localhost:3001/nocontent', 'GET']]) {
      const sent = [];
      for (let i = 0; i < 70; i++) {
        const rid = await ipc.invoke('http.fetch', { url, method, headers: [], bodyBase64: null })
          .catch((e) => String(e));
        if (typeof rid !== 'number') { sent.push(rid); continue; }
        sent.push(await ipc.invoke('http.fetch_send', { rid }).then((h) => h.status, (e) => 'failed'));
      }
      out[what] = [...new Set(sent)];
    }
    out.after = await ipc.invoke('http.request', { url: 'http://localhost:3001/ok', method: 'GET',
      headers: [], bodyBase64: null, handle: 'after' }).then((a) => a.status, String);
    return out;`);
  assert.deepEqual(
    r.value,
    { failed: ['failed'], head: [200], 204: [204], after: 200 },
    JSON.stringify(r),
  );
  await p.quit();
});

// Bodies of 16 MiB read through the page's IPC script for their first chunk, then cancelled: the
// shell ends each one's transfer (the origin sees its connection closed) instead of serving the
// rest as one more segment, and the window keeps making requests.
test('a streamed body cancelled half-read ends its transfer', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.run(`
    const ipc = window.__VELTORA_IPC__;
    window.__cancelled = (async () => {
      for (let i = 0; i < 70; i++) {
        const answer = await ipc.invoke('http.request', { url: 'http://localhost:3001/big16',
          method: 'GET', headers: [], bodyBase64: null, handle: 'big' + i });
        const res = await ipc.readBody(answer.bodyUrl);
        const reader = res.body.getReader();
        await reader.read();
        await reader.cancel();
      }
      return await ipc.invoke('http.request', { url: 'http://localhost:3001/ok', method: 'GET',
        headers: [], bodyBase64: null, handle: 'after' }).then((a) => a.status, String);
    })().catch(String);
    return true;`);
  const done = await eventually(
    async () =>
      (
        await p.run(
          'return window.__cancelled instanceof Promise ? await window.__cancelled : null',
        )
      ).value,
    { timeout: 120_000, interval: 500, what: 'seventy bodies to be read and cancelled' },
  );
  assert.equal(done, 200, 'the window still makes requests');
  await eventually(() => bigSockets.size === 0, {
    what: "every cancelled body's connection to close",
  });
  await p.quit();
});

test("another window cannot use a request's id, and its own page keeps it", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const opened = await p.run(`${fetchFive} return await open('http://localhost:3001/missing');`);
  const rid = opened.value;
  assert.equal(typeof rid, 'number', JSON.stringify(opened));

  await p.switchToLabel('quickadd');
  const tried = await p.run(
    `const out = {};
    for (const cmd of ['http.fetch_send', 'http.fetch_read_body', 'http.fetch_cancel', 'http.fetch_cancel_body'])
      out[cmd] = await window.__VELTORA_IPC__.invoke(cmd, { rid: args[0] }).then(() => 'answered', String);
    return out;`,
    rid,
  );
  for (const cmd of [
    'http.fetch_send',
    'http.fetch_read_body',
    'http.fetch_cancel',
    'http.fetch_cancel_body',
  ])
    assert.equal(
      tried.value?.[cmd],
      `${cmd}: \`rid\` ${rid} names no request of this window`,
      JSON.stringify(tried),
    );

  await p.switchToLabel('main');
  const own = await p.run(
    `const ipc = window.__VELTORA_IPC__;
    const head = await ipc.invoke('http.fetch_send', { rid: args[0] });
    const end = await ipc.invoke('http.fetch_read_body', { rid: args[0] });
    return [head.status, end.byteLength];`,
    rid,
  );
  assert.deepEqual(own.value, [404, 0], JSON.stringify(own));
  await p.quit();
});

// A load that starts and never commits (here a document the view cannot show) leaves the page
// in place, so its transfers must stay too; the page then ends them itself.
test("a navigation that never commits leaves the page's transfers alone", async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`${fetchFive}
    window.__rid = await open('http://localhost:3001/never');
    window.__sent = ipc.invoke('http.fetch_send', { rid: window.__rid }).catch((e) => String(e));
    window.__request = ${request('http://localhost:3001/never', 'stays')}.catch((e) => String(e));
    window.__stays = true;
    return true;`);
  assert.equal(r.value, true, JSON.stringify(r));
  await eventually(() => neverSockets.size === 2, { what: 'both requests to reach the server' });
  await p.execute(
    "location.href = URL.createObjectURL(new Blob(['x'], { type: 'application/x-never-shown' }))",
  );
  await sleep(2000); // the load starts and is given up meanwhile
  assert.equal((await p.run('return window.__stays === true')).value, true, 'the page stayed');
  assert.equal(neverSockets.size, 2, "the page's transfers were cut");
  const ended = await p.run(`
    await window.__VELTORA_IPC__.invoke('http.fetch_cancel', { rid: window.__rid });
    await window.__VELTORA_IPC__.invoke('http.request_cancel', { handle: 'stays' });
    return [await window.__sent, await window.__request];`);
  assert.match(ended.value?.[0] ?? '', /cancelled/, JSON.stringify(ended));
  assert.match(ended.value[1], /cancelled/);
  await eventually(() => neverSockets.size === 0, { what: 'the cancelled requests to close' });
  await p.quit();
});
