// Raw bytes from the shell reach the page intact: fetch_bytes and the HTTP facility's bodies,
// against a small server on the development back end's port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { useApp } from './lib/harness.mjs';
import { useLocalServer } from './lib/localServer.mjs';

// Every byte value, then a larger pseudo-random stretch.
const body = Buffer.alloc(3 * 1024 * 1024 + 7);
for (let i = 0; i < body.length; i++) body[i] = i < 256 ? i : (i * 2654435761) >>> 24;
const digest = createHash('sha256').update(body).digest('hex');
const small = body.subarray(0, 1024);
const smallDigest = createHash('sha256').update(small).digest('hex');
let endlessClosed = null;

const app = useApp('bytes');

const local = useLocalServer((req, res) => {
  if (req.url === '/bytes.bin') {
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': body.length,
    });
    res.end(body);
  } else if (req.url === '/upload' && req.method === 'POST') {
    const hash = createHash('sha256');
    let size = 0;
    req.on('data', (d) => {
      hash.update(d);
      size += d.length;
    });
    req.on('end', () => {
      const answer = JSON.stringify({
        size,
        sha: hash.digest('hex'),
        type: req.headers['content-type'],
      });
      res.writeHead(200, {
        'content-type': 'application/json',
        'content-length': Buffer.byteLength(answer),
      });
      res.end(answer);
    });
  } else if (req.url === '/small.bin') {
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': small.length,
    });
    res.end(small);
  } else if (req.url === '/small.txt') {
    const text = Buffer.from('caf\u00e9 \u2713');
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': text.length });
    res.end(text);
  } else if (req.url === '/endless.bin') {
    // Announces far more than it sends, and reports when the shell lets go of it.
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 1 << 30 });
    res.write(Buffer.alloc(4 << 20, 1));
    req.socket.once('close', () => endlessClosed?.());
  } else {
    res.writeHead(404).end();
  }
});

const sha256InPage = `
  const hash = async (buf) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buf)))
    .map((b) => b.toString(16).padStart(2, '0')).join('');`;

test('fetch_bytes answers an ArrayBuffer with the exact bytes', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`${sha256InPage}
    const buf = await window.__VELTORA_IPC__.invoke('fetch_bytes',
      { url: 'http://localhost:3001/bytes.bin', authorization: '' });
    return { isBuffer: buf instanceof ArrayBuffer, size: buf.byteLength, sha: await hash(buf) };`);
  assert.deepEqual(r.value, { isBuffer: true, size: body.length, sha: digest }, JSON.stringify(r));
  await p.quit();
});

// The page reads an answer's bytes from a one-time URL of the local origin. Here the page's own
// fetch is wrapped so that the URL can be kept unread and then tried from elsewhere.
test('a one-time byte URL serves only the window that asked, only once', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const kept = await p.run(`
    const real = window.fetch;
    let seen = null;
    window.fetch = (url, init) => {
      if (seen === null && String(url).includes('/__veltora/bytes/')) {
        seen = String(url);
        return Promise.reject(new TypeError('kept for later'));
      }
      return real(url, init);
    };
    const r = await window.__VELTORA_IPC__.invoke('fetch_bytes',
      { url: 'http://localhost:3001/bytes.bin', authorization: '' }).then(() => 'read', (e) => String(e));
    window.fetch = real;
    return { url: seen, answer: r };`);
  const url = kept.value?.url;
  assert.match(
    url ?? '',
    /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/,
    JSON.stringify(kept),
  );
  assert.equal(kept.value.answer, 'the answer could not be delivered');

  const readIn = (u) =>
    p.run(
      `${sha256InPage}
      const res = await fetch(args[0]);
      const buf = await res.arrayBuffer();
      return { status: res.status, size: buf.byteLength, sha: buf.byteLength ? await hash(buf) : '' };`,
      u,
    );

  await p.switchToLabel('quickadd');
  assert.deepEqual((await readIn(url)).value, { status: 404, size: 0, sha: '' }, 'another window');

  await p.switchToLabel('main');
  const guessed = url.replace(/[0-9a-f]{4}$/, (h) => (h === '0000' ? '0001' : '0000'));
  assert.deepEqual(
    (await readIn(guessed)).value,
    { status: 404, size: 0, sha: '' },
    'a guessed token',
  );
  assert.deepEqual(
    (await readIn(url)).value,
    { status: 200, size: body.length, sha: digest },
    'the window that asked still reads it',
  );
  assert.deepEqual((await readIn(url)).value, { status: 404, size: 0, sha: '' }, 'a second read');
  await p.quit();
});

test('bytes left unread go with the page that asked for them', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const kept = await p.run(`
    const real = window.fetch;
    let seen = null;
    window.fetch = (url, init) => {
      if (!String(url).includes('/__veltora/bytes/')) return real(url, init);
      seen = String(url);
      return Promise.reject(new TypeError('kept for later'));
    };
    await window.__VELTORA_IPC__.invoke('fetch_bytes',
      { url: 'http://localhost:3001/bytes.bin', authorization: '' }).catch(() => null);
    window.fetch = real;
    return seen;`);
  const url = kept.value;
  assert.ok(url, JSON.stringify(kept));
  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor('return window.__beforeReload === undefined && !!window.__VELTORA_IPC__');
  const r = await p.run(
    'const res = await fetch(args[0]); return [res.status, (await res.arrayBuffer()).byteLength];',
    url,
  );
  assert.deepEqual(r.value, [404, 0]);
  await p.quit();
});

test('the HTTP facility streams a body to the page in byte chunks', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`${sha256InPage}
    const ipc = window.__VELTORA_IPC__;
    const rid = await ipc.invoke('http.fetch', { url: 'http://localhost:3001/bytes.bin', method: 'GET',
      headers: [], bodyBase64: null });
    const head = await ipc.invoke('http.fetch_send', { rid });
    const parts = [];
    for (;;) {
      const chunk = await ipc.invoke('http.fetch_read_body', { rid });
      if (!(chunk instanceof ArrayBuffer)) return { error: 'not an ArrayBuffer: ' + JSON.stringify(chunk) };
      if (chunk.byteLength === 0) break;
      parts.push(new Uint8Array(chunk));
    }
    const all = new Uint8Array(parts.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of parts) { all.set(c, at); at += c.length; }
    return { status: head.status, size: all.length, sha: await hash(all.buffer) };`);
  assert.deepEqual(r.value, { status: 200, size: body.length, sha: digest }, JSON.stringify(r));
  await p.quit();
});

// http.request: one command answers the head with a small body, or names the one-time URL that
// a larger body streams from.
const request = (url, handle) =>
  `window.__VELTORA_IPC__.invoke('http.request', { url: ${JSON.stringify(url)}, method: 'GET',
     headers: [], bodyBase64: null, handle: ${JSON.stringify(handle)} })`;

test('http.request brings a small body inline and a large one from its URL, byte for byte', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const r = await p.run(`${sha256InPage}
    const small = await ${request('http://localhost:3001/small.bin', 'a')};
    const text = await ${request('http://localhost:3001/small.txt', 'b')};
    const large = await ${request('http://localhost:3001/bytes.bin', 'c')};
    const smallBytes = Uint8Array.from(small.bodyLatin1 ?? '', (c) => c.charCodeAt(0));
    const res = await window.__VELTORA_IPC__.readBody(large.bodyUrl);
    const buf = await res.arrayBuffer();
    return {
      small: { status: small.status, url: 'bodyUrl' in small, sha: await hash(smallBytes.buffer) },
      text: text.bodyText,
      large: { status: large.status, inline: 'bodyText' in large || 'bodyLatin1' in large,
               size: buf.byteLength, sha: await hash(buf) },
    };`);
  assert.deepEqual(
    r.value,
    {
      small: { status: 200, url: false, sha: smallDigest },
      text: 'caf\u00e9 \u2713',
      large: { status: 200, inline: false, size: body.length, sha: digest },
    },
    JSON.stringify(r),
  );
  await p.quit();
});

test('a streamed body URL serves only the window that asked, only once', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const answer = await p.run(`return await ${request('http://localhost:3001/bytes.bin', 'kept')};`);
  const url = answer.value?.bodyUrl;
  assert.match(
    url ?? '',
    /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/,
    JSON.stringify(answer),
  );
  // Read as the page's script reads it: a large body comes in segments, each from its own URL.
  const readIn = (u) =>
    p.run(
      `${sha256InPage}
      let res;
      try { res = await window.__VELTORA_IPC__.readBody(args[0]); } catch (e) { return { refused: String(e) }; }
      const buf = await res.arrayBuffer();
      return { status: res.status, size: buf.byteLength, sha: buf.byteLength ? await hash(buf) : '' };`,
      u,
    );
  const refused = { refused: 'the answer could not be delivered' };
  await p.switchToLabel('quickadd');
  assert.deepEqual((await readIn(url)).value, refused, 'another window');
  await p.switchToLabel('main');
  assert.deepEqual((await readIn(url)).value, { status: 200, size: body.length, sha: digest });
  assert.deepEqual((await readIn(url)).value, refused, 'a second read');
  await p.quit();
});

test('cancelling a streamed body stops the transfer in the shell', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  endlessClosed = null;
  const closed = new Promise((resolve) => {
    endlessClosed = resolve;
  });
  const r = await p.run(`
    const answer = await ${request('http://localhost:3001/endless.bin', 'endless')};
    const res = await window.__VELTORA_IPC__.readBody(answer.bodyUrl);
    const reader = res.body.getReader();
    const first = await reader.read();
    await reader.cancel();
    return { got: first.value.byteLength > 0 };`);
  assert.deepEqual(r.value, { got: true }, JSON.stringify(r));
  const outcome = await Promise.race([
    closed.then(() => 'closed'),
    new Promise((resolve) => setTimeout(() => resolve('still open after 10 s'), 10_000)),
  ]);
  assert.equal(outcome, 'closed');
  await p.quit();
});

test('a request body posted to the local origin reaches the server byte for byte, once, for its window', async (t) => {
  if (local.skip) return t.skip(local.skip);
  const p = await app.launch();
  await p.switchToLabel('main');
  const send = (
    handle,
  ) => `window.__VELTORA_IPC__.invoke('http.request', { url: 'http://localhost:3001/upload',
      method: 'POST', headers: [['content-type', 'multipart/form-data; boundary=b']], bodyBase64: null,
      bodyUrl: window.__kept, handle: ${JSON.stringify(handle)} })`;
  const r = await p.run(`
    const bytes = new Uint8Array(${body.length});
    for (let i = 0; i < bytes.length; i++) bytes[i] = i < 256 ? i : Math.imul(i, 2654435761) >>> 24;
    window.__kept = await window.__VELTORA_IPC__.upload(bytes);
    const readBack = (await fetch(window.__kept)).status;
    return { url: window.__kept, readBack };`);
  assert.match(
    r.value?.url ?? '',
    /^app:\/\/localhost\/__veltora\/bytes\/[0-9a-f]{32}$/,
    JSON.stringify(r),
  );
  assert.equal(r.value.readBack, 404, 'a page cannot read an upload back');

  await p.switchToLabel('quickadd');
  const other = await p.run(
    `window.__kept = args[0]; return await ${send('q')}.then(() => 'sent', (e) => String(e));`,
    r.value.url,
  );
  assert.match(other.value, /`bodyUrl` names no body posted by this window/);

  await p.switchToLabel('main');
  const sent = await p.run(`return JSON.parse((await ${send('m')}).bodyText);`);
  assert.deepEqual(
    sent.value,
    { size: body.length, sha: digest, type: 'multipart/form-data; boundary=b' },
    JSON.stringify(sent),
  );
  const again = await p.run(`return await ${send('m2')}.then(() => 'sent', (e) => String(e));`);
  assert.match(again.value, /`bodyUrl` names no body posted by this window/);
  await p.quit();
});
