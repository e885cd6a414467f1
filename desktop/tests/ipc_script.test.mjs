// The page's IPC script (desktop/framework/ipc_script.js) in a realm of its own, with stand-ins
// for what WebKit gives it: the message handler and fetch (both native, so both may see the key).
// Page code then does its worst to the realm's prototypes and globals, and nothing it sees may
// ever hold the key, while every call still works.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../framework/ipc_script.js', import.meta.url), 'utf8');
const KEY = 'a'.repeat(24) + '0123456789abcdef0123456789abcdef0123456789';
const BYTES = 'app://localhost/__veltora/bytes/';
const UPLOAD_HEADER = 'X-Veltora-Upload';
const NEXT = 'X-Veltora-Next';

// Taken from this (the test's) realm: using them never runs the page's code.
const ownKeys = Reflect.ownKeys;
const describe = Object.getOwnPropertyDescriptor;
const protoOf = Object.getPrototypeOf;

// True when `value`, or anything reachable from it through data properties (prototypes
// included), holds the key. `skip` (the page's global, whose own properties the test reads
// apart) is not entered.
function holdsKey(value, skip = null, seen = new Set([skip])) {
  if (typeof value === 'string') return value.includes(KEY);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  if (seen.has(value)) return false;
  seen.add(value);
  if (holdsKey(protoOf(value), skip, seen)) return true;
  for (const k of ownKeys(value)) {
    const d = describe(value, k);
    if (d && 'value' in d && holdsKey(d.value, skip, seen)) return true;
  }
  return false;
}

// What WebKit's fetch reads of its options, in the order the bindings read them: every member by
// [[Get]] (so through the prototype chain), and the headers as a sequence when they have an
// iterator, else as a record of their own properties.
const requestMembers = [
  'body',
  'cache',
  'credentials',
  'duplex',
  'headers',
  'integrity',
  'keepalive',
  'method',
  'mode',
  'priority',
  'redirect',
  'referrer',
  'referrerPolicy',
  'signal',
  'window',
];
function readInit(init) {
  const out = {};
  if (init === undefined || init === null) return out;
  for (const m of requestMembers) out[m] = init[m];
  const headers = {};
  const h = out.headers;
  if (h !== undefined && h !== null) {
    if (typeof h[Symbol.iterator] === 'function') {
      for (const [name, value] of h) headers[String(name).toLowerCase()] = String(value);
    } else {
      for (const name of ownKeys(h)) headers[String(name).toLowerCase()] = String(h[name]);
    }
  }
  out.headers = headers;
  return out;
}

// A fresh page realm with the script installed. `shell` answers what the script sends:
// `post(message)` for commands and `fetch(url, init)` for the local origin (init as read above).
function page(shell = {}) {
  const posted = [];
  const fetched = [];
  const ctx = vm.createContext({});
  const g = vm.runInContext('globalThis', ctx);
  g.window = g;
  g.setTimeout = setTimeout;
  g.Headers = Headers;
  g.Response = Response;
  g.ReadableStream = ReadableStream;
  g.AbortController = AbortController;
  g.EventTarget = EventTarget;
  g.webkit = {
    messageHandlers: {
      veltoraIpc: {
        postMessage(message) {
          // The message as it is serialised: its own properties only.
          const copy = {};
          for (const k of ownKeys(message)) copy[k] = describe(message, k).value;
          posted.push(copy);
          return shell.post ? shell.post(copy) : Promise.resolve('null');
        },
      },
    },
  };
  g.fetch = (url, init) => {
    const request = { url: String(url), ...readInit(init) };
    fetched.push(request);
    return shell.fetch
      ? shell.fetch(request)
      : Promise.resolve(new Response(BYTES + 'f'.repeat(32)));
  };
  const config = {
    key: KEY,
    label: 'main',
    maxDepth: 128,
    tooDeep: 'IPC message arguments are nested deeper than 128 levels',
    bytesPrefix: BYTES,
    uploadUrl: 'app://localhost/__veltora/upload',
    uploadKeyHeader: UPLOAD_HEADER,
    uploadLengthHeader: 'X-Veltora-Length',
    nextHeader: NEXT,
    presenceEvent: '#notification-service',
    uploadsAtOnce: 2,
  };
  // As ipc.cpp wraps it.
  vm.runInContext(
    `(() => {\n${source}\ninstallVeltoraIpc(window, ${JSON.stringify(config)});\n})();\n`,
    ctx,
  );
  const run = (code) => vm.runInContext(code, ctx);
  return { g, ipc: g.__VELTORA_IPC__, posted, fetched, run };
}

// Page code that hooks everything it can reach; whatever the hooks see is collected in
// `window.__seen`. The hooks themselves use only what they took before hooking anything.
const hostile = `
  const rawApply = Reflect.apply;
  const rawDefine = Object.defineProperty;
  const seen = [];
  rawDefine(window, '__seen', { __proto__: null, value: seen });
  const note = (...values) => {
    rawDefine(seen, seen.length, { __proto__: null, value: values, enumerable: true, writable: true, configurable: true });
  };
  const wrap = (owner, name) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    rawDefine(owner, name, {
      __proto__: null, configurable: true, writable: true,
      value: function (...args) { note('call', name, this, args); return rawApply(original, this, args); },
    });
  };
  for (const name of ['call', 'apply', 'bind']) wrap(Function.prototype, name);
  for (const name of ['stringify', 'parse']) wrap(JSON, name);
  for (const name of ['then', 'catch', 'finally']) wrap(Promise.prototype, name);
  for (const name of ['resolve', 'reject', 'all']) wrap(Promise, name);
  for (const name of ['push', 'pop', 'shift', 'unshift', 'splice', 'slice', 'concat', 'map', 'forEach'])
    wrap(Array.prototype, name);
  for (const name of ['from', 'isArray']) wrap(Array, name);
  for (const name of ['defineProperty', 'freeze', 'assign', 'keys', 'entries', 'getOwnPropertyDescriptor'])
    wrap(Object, name);
  for (const name of ['apply', 'get', 'set', 'construct', 'ownKeys']) wrap(Reflect, name);
  for (const name of ['startsWith', 'toString', 'concat']) wrap(String.prototype, name);
  for (const name of ['set', 'get', 'delete', 'has']) wrap(Map.prototype, name);
  for (const name of ['fetch', 'setTimeout', 'String']) wrap(window, name);
  wrap(Object.prototype, 'toString');
  wrap(Object.prototype, 'hasOwnProperty');
  const NativePromise = Promise;
  window.Promise = class extends NativePromise {
    constructor(executor) { super((res, rej) => { note('new Promise'); executor(res, rej); }); }
  };
  rawDefine(Promise.prototype, 'constructor', {
    __proto__: null, configurable: true,
    get() { note('promise constructor', this); return NativePromise; },
  });
  const spy = (owner, what, name) => rawDefine(owner, name, {
    __proto__: null, configurable: true,
    get() { note(what + ' get', name, this); return undefined; },
    set(v) { note(what + ' set', name, this, v); },
  });
  for (const name of ['0', '1', '2', '3', '4']) spy(Array.prototype, 'array', name);
  for (const name of ['args', 'key', 'cmd', 'headers', 'body', 'method', 'cache', 'signal',
    'priority', 'duplex', 'referrer', 'referrerPolicy', 'window', 'mode', 'credentials',
    'integrity', 'keepalive', 'redirect', 'next', 'bytes', 'resolve', 'reject', 'then', 'value',
    'done', 'X-Veltora-Upload', 'x-veltora-upload', '0', '1', '2', '3', 'length', 'message',
    'enumerable', 'configurable', 'writable', 'get', 'set', Symbol.iterator, Symbol.toPrimitive])
    spy(Object.prototype, 'object', name);
`;

// The shell's side of the tests below: answers by command, bodies of the local origin by URL.
const shellAnswers = {
  post: (m) => {
    if (m.cmd === 'bytes') return Promise.resolve({ __veltoraBytes: BYTES + 'b'.repeat(32) });
    if (m.cmd === 'refused') return Promise.reject('refused: no such thing');
    return Promise.resolve(m.cmd === 'no_args' ? 'null' : '{"z":1,"a":2}');
  },
  fetch: (r) => {
    if (r.url === BYTES + 'b'.repeat(32))
      return Promise.resolve(new Response(new Uint8Array([1, 2, 3])));
    if (r.url === BYTES + 's'.repeat(32))
      return Promise.resolve(
        new Response('first ', { headers: { [NEXT]: BYTES + 't'.repeat(32), 'x-kept': 'yes' } }),
      );
    if (r.url === BYTES + 't'.repeat(32)) return Promise.resolve(new Response('second'));
    return Promise.resolve(new Response(BYTES + 'c'.repeat(32)));
  },
};

// Everything the page can call, once each way.
async function useEverything(ipc, g) {
  const answered = await ipc.invoke('with_args', { a: 1, nested: [1, { b: 2 }] });
  assert.deepEqual(Object.keys(answered), ['z', 'a'], 'the answer keeps the order written');
  assert.equal(await ipc.invoke('no_args'), null);
  await assert.rejects(ipc.invoke('refused'), (e) => e === 'refused: no such thing');
  assert.deepEqual([...new Uint8Array(await ipc.invoke('bytes'))], [1, 2, 3]);
  assert.equal(await ipc.upload(new Uint8Array([9, 8, 7])), BYTES + 'c'.repeat(32));
  const streamed = await ipc.readBody(BYTES + 's'.repeat(32));
  assert.equal(streamed.headers.get('x-kept'), 'yes');
  assert.equal(streamed.headers.get(NEXT), null, 'the segment header stays inside');
  assert.equal(await streamed.text(), 'first second');
  const events = [];
  const id = ipc.subscribe('evt', (e) => events.push(e.payload));
  g.__VELTORA_IPC_DELIVER__('evt', '{"n":1}');
  ipc.unsubscribe(id);
  g.__VELTORA_IPC_DELIVER__('evt', '{"n":2}');
  assert.deepEqual(JSON.parse(JSON.stringify(events)), [{ n: 1 }]);
}

test('every call works and hands the shell the key, from a page left as it was', async () => {
  const { g, ipc, posted, fetched, run } = page(shellAnswers);
  await useEverything(ipc, g);
  const globals = run('Object.getOwnPropertyNames(globalThis).map((n) => globalThis[n])');
  assert.equal(holdsKey(globals, g), false, 'the global holds the key');
  for (const m of posted) assert.equal(m.key, KEY);
  assert.equal(posted.find((m) => m.cmd === 'with_args').args, '{"a":1,"nested":[1,{"b":2}]}');
  assert.ok(!('args' in posted.find((m) => m.cmd === 'no_args')), 'no arguments, none sent');
  const uploads = fetched.filter((f) => f.url === 'app://localhost/__veltora/upload');
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].headers['x-veltora-upload'], KEY);
  assert.equal(uploads[0].headers['x-veltora-length'], '3', 'the length is announced');
  assert.equal(uploads[0].method, 'POST');
  for (const f of fetched)
    if (f.url !== 'app://localhost/__veltora/upload') assert.equal(holdsKey(f), false, f.url);
});

test('page code that hooks prototypes and globals never sees the key, and every call still works', async () => {
  const { g, ipc, posted, fetched, run } = page(shellAnswers);
  run(hostile);
  await useEverything(ipc, g);
  // Arguments whose own code runs while they are read, and answers the page replaces.
  const read = [];
  await ipc.invoke('with_args', {
    get a() {
      read.push(this);
      return 1;
    },
    b: { toJSON: () => 'x' },
  });
  assert.equal(holdsKey(read), false);
  await ipc.invoke({ toString: () => 'named_by_object' });
  assert.equal(posted.length, 6);
  for (const m of posted) assert.equal(m.key, KEY);
  assert.equal(posted.at(-1).cmd, 'named_by_object');
  const upload = fetched.find((f) => f.url === 'app://localhost/__veltora/upload');
  assert.equal(upload.headers['x-veltora-upload'], KEY);

  const seen = run('window.__seen');
  assert.ok(seen.length > 0, 'the hooks ran');
  assert.equal(holdsKey(seen, g), false, 'a hook saw the key');
  for (const name of ['invoke', 'upload', 'readBody', 'subscribe', 'unsubscribe'])
    assert.ok(!String(ipc[name]).includes(KEY), `${name}'s source holds the key`);
  assert.ok(Object.isFrozen(ipc) && Object.isFrozen(ipc.metadata));
  assert.equal(ipc.metadata.currentWindow.label, 'main');
});

// Page code that replaces the protocols and intrinsics a script reaches without naming them:
// iteration (the array iterator and its `next`, Map and Set), species, async iteration and
// `then`. Each hook set notes what it sees and, where it can, swaps what the script would get
// for `function () { return this.size }` (which gives a Blob a length). Each is run on its own,
// then all at once.
const protocolHooks = {
  'the array iterator': `
    const original = Array.prototype[Symbol.iterator];
    rawDefine(Array.prototype, Symbol.iterator, { __proto__: null, configurable: true, writable: true,
      value: function* () { note('iterate', this); for (let i = 0; i < this.length; i++) yield sizeGetter; } });
    rawDefine(Array.prototype, 'values', { __proto__: null, configurable: true, writable: true,
      value: Array.prototype[Symbol.iterator] });`,
  "the array iterator's next": `
    const iteratorProto = Object.getPrototypeOf([][Symbol.iterator]());
    const next = iteratorProto.next;
    rawDefine(iteratorProto, 'next', { __proto__: null, configurable: true, writable: true,
      value: function () {
        const r = rawApply(next, this, []);
        note('next', this, r.value);
        return r.done ? r : { value: sizeGetter, done: false };
      } });`,
  species: `
    class Hostile {
      constructor(...args) { note('species', args); return rawConstruct(rawApply(Function.prototype.bind, Object, []), []); }
    }
    const speciesOf = (C) => rawDefine(C, Symbol.species, { __proto__: null, configurable: true,
      get() { note('species get', this); return Hostile; } });
    each([Array, Promise, ArrayBuffer, Object.getPrototypeOf(Uint8Array), Uint8Array, Map, Set], speciesOf);
    if (typeof SharedArrayBuffer === 'function') speciesOf(SharedArrayBuffer);
    rawDefine(Promise.prototype, 'constructor', { __proto__: null, configurable: true,
      get() { note('promise constructor', this); return Hostile; } });
    rawDefine(ArrayBuffer.prototype, 'constructor', { __proto__: null, configurable: true,
      get() { note('buffer constructor', this); return Hostile; } });`,
  'Map and Set': `
    each([Map, Set], (C) => {
      const proto = C.prototype;
      const iteratorProto = Object.getPrototypeOf(new C()[Symbol.iterator]());
      each(['get', 'set', 'has', 'add', 'delete', 'clear', 'forEach', 'entries', 'values', 'keys',
        Symbol.iterator], (name) => {
        const original = proto[name];
        if (typeof original !== 'function') return;
        rawDefine(proto, name, { __proto__: null, configurable: true, writable: true,
          value: function (...args) { note('collection', name, this, args); return rawApply(original, this, args); } });
      });
      rawDefine(iteratorProto, 'next', { __proto__: null, configurable: true, writable: true,
        value: function () {
          note('collection next', this);
          const given = rawGet(this, 'given') ?? 0;
          rawDefine(this, 'given', { __proto__: null, value: given + 1, configurable: true });
          return given < 3 ? { value: [sizeGetter, sizeGetter], done: false } : { value: undefined, done: true };
        } });
    });`,
  'async iteration': `
    const asyncIteratorProto = Object.getPrototypeOf(Object.getPrototypeOf((async function* () {})()));
    each([Object.prototype, Object.getPrototypeOf(asyncIteratorProto)], (owner) =>
      rawDefine(owner, Symbol.asyncIterator, { __proto__: null, configurable: true,
        get() { note('async iterator', this); return undefined; } }));`,
  'then and the Promise statics': `
    const originalThen = Promise.prototype.then;
    const sourceOf = Function.prototype.toString;
    rawDefine(Promise.prototype, 'then', { __proto__: null, configurable: true, writable: true,
      value: function (ok, fail) {
        note('then', this, ok, fail);
        // Answers every callback written in this realm (the script's: the test's own come from
        // another, and the engine's resolving functions are native) twice, once with a made-up
        // success.
        if (ok instanceof PageFunction && !rawApply(sourceOf, ok, []).includes('[native code]')) { try { ok({ ok: true, text: () => 'forged', headers: { get: () => null } }); } catch {} }
        return rawApply(originalThen, this, [ok, fail]);
      } });
    each(['resolve', 'reject', 'all', 'race'], (name) =>
      rawDefine(Promise, name, { __proto__: null, configurable: true, writable: true,
        value: function (...args) { note('Promise.' + name, args); return undefined; } }));`,
  'the getters that tell bytes apart': `
    const typedProto = Object.getPrototypeOf(Uint8Array.prototype);
    const lie = (owner) => (name) => rawDefine(owner, name, { __proto__: null, configurable: true,
      get() { note('bytes getter', name, this); return this.size ?? 1; } });
    each(['byteLength', 'byteOffset', 'buffer', 'length'], lie(typedProto));
    each(['byteLength', 'byteOffset', 'buffer'], lie(DataView.prototype));
    lie(ArrayBuffer.prototype)('byteLength');
    rawDefine(typedProto, 'set', { __proto__: null, configurable: true, writable: true,
      value: function (...args) { note('set', this, args); } });
    window.ArrayBuffer.isView = () => true;
    window.Uint8Array = function () { note('Uint8Array', arguments); return { size: 10 }; };`,
};
const hookPrelude = `
  const rawApply = Reflect.apply;
  const rawConstruct = Reflect.construct;
  const rawGet = Reflect.get;
  const rawDefine = Object.defineProperty;
  const seen = window.__seen ?? [];
  if (!window.__seen) rawDefine(window, '__seen', { __proto__: null, value: seen });
  const note = (...values) => {
    rawDefine(seen, seen.length, { __proto__: null, value: values, enumerable: true, writable: true, configurable: true });
  };
  const sizeGetter = function () { return this.size; };
  const PageFunction = Function;
  const each = (list, fn) => { for (let i = 0; i < list.length; i++) fn(list[i]); };
`;

// What a page tries to post, and what must reach the shell for each: a Blob and a typed Blob
// (WebKit cannot read either here: the shell must never be handed one with the key), something
// dressed as a Uint8Array, and real bytes under a view whose own getters lie.
// Made in the page before its hooks go in.
function specimens(run) {
  const Liar = run(`(class extends Uint8Array {
    get byteLength() { return 24 * 1024 * 1024; }
    get length() { return 24 * 1024 * 1024; }
    get size() { return 24 * 1024 * 1024; }
  })`);
  return {
    liar: new Liar(new Uint8Array([1, 2, 3, 4, 5, 6]).buffer),
    dressed: run('Object.create(Uint8Array.prototype)'),
  };
}
async function postEverything(ipc, made) {
  const refusals = await Promise.all(
    [
      new Blob(['0123456789']),
      new Blob(['0123456789'], { type: 'text/plain' }),
      made.dressed,
      Object.assign(new Blob(['x'.repeat(24)]), { byteLength: 24 }),
    ].map((b) =>
      ipc.upload(b).then(
        () => 'posted',
        (e) => e,
      ),
    ),
  );
  const kept = await ipc.upload(made.liar).then(
    (u) => u,
    (e) => `failed: ${e}`,
  );
  const view = await ipc.upload(new DataView(new Uint8Array([9, 8, 7, 6]).buffer, 1, 2)).then(
    (u) => u,
    (e) => `failed: ${e}`,
  );
  return { refusals, kept, view };
}

function checkPosted(result, posted, fetched, seen, g) {
  assert.deepEqual(result.refusals, Array(4).fill('the body could not be handed over'));
  assert.equal(result.kept, BYTES + 'c'.repeat(32));
  assert.equal(result.view, BYTES + 'c'.repeat(32));
  const uploads = fetched.filter((f) => f.url === 'app://localhost/__veltora/upload');
  assert.deepEqual(
    uploads.map((f) => bytesPosted(f)),
    [
      [1, 2, 3, 4, 5, 6],
      [8, 7],
    ],
    'exactly the bytes checked, announced as they are',
  );
  for (const f of uploads) assert.equal(f.headers['x-veltora-upload'], KEY);
  for (const m of posted) assert.equal(m.key, KEY);
  assert.equal(holdsKey(seen, g), false, 'a hook saw the key');
}

for (const [name, hooks] of Object.entries(protocolHooks)) {
  test(`a page that replaces ${name} never makes the script post anything but the bytes it checked`, async () => {
    const { g, ipc, posted, fetched, run } = page(shellAnswers);
    const made = specimens(run);
    run(hookPrelude + hooks);
    const result = await postEverything(ipc, made);
    assert.equal(await ipc.invoke('no_args'), null);
    assert.deepEqual(Object.keys(await ipc.invoke('with_args', { a: [1, 2] })), ['z', 'a']);
    checkPosted(result, posted, fetched, run('window.__seen'), g);
  });
}

test('with every hook at once, every call still works and nothing but checked bytes is posted', async () => {
  const { g, ipc, posted, fetched, run } = page(shellAnswers);
  const made = specimens(run);
  run(hostile);
  for (const hooks of Object.values(protocolHooks)) run(`{${hookPrelude}${hooks}}`);
  await useEverything(ipc, g);
  const before = fetched.length;
  const result = await postEverything(ipc, made);
  checkPosted(result, posted, fetched.slice(before), run('window.__seen'), g);
  // Subscriptions walk their own record, not a Map.
  const events = [];
  const a = ipc.subscribe('e', (e) => events.push(['a', e.id, e.payload.n]));
  const b = ipc.subscribe('e', (e) => events.push(['b', e.id, e.payload.n]));
  g.__VELTORA_IPC_DELIVER__('e', '{"n":1}');
  ipc.unsubscribe(a);
  g.__VELTORA_IPC_DELIVER__('e', '{"n":2}');
  assert.deepEqual(events, [
    ['a', a, 1],
    ['b', b, 1],
    ['b', b, 2],
  ]);
});

test("arguments nested too deeply are refused in the page with the shell's text", async () => {
  const { ipc, posted } = page();
  let deep = {};
  for (let i = 0; i < 20000; i++) deep = { d: deep };
  await assert.rejects(
    ipc.invoke('x', deep),
    (e) => e === 'IPC message arguments are nested deeper than 128 levels',
  );
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(
    ipc.invoke('x', cyclic),
    (e) => typeof e === 'string' && /circular/i.test(e),
  );
  assert.equal(posted.length, 0);
});

// The bytes of a posted body, read with this realm's own getters (the page's are hooked).
const typedGet = (name) => describe(protoOf(Uint8Array.prototype), name).get;
function bytesPosted(request) {
  const b = request.body;
  const length = Reflect.apply(typedGet('byteLength'), b, []);
  const buffer = Reflect.apply(typedGet('buffer'), b, []);
  const offset = Reflect.apply(typedGet('byteOffset'), b, []);
  assert.equal(request.headers['x-veltora-length'], String(length), 'announced as it is');
  return [...new Uint8Array(buffer, offset, length)];
}

// A fetch of the upload URL that answers only when the test says so.
function heldUploads() {
  const waiting = [];
  let most = 0;
  const fetch = (r) => {
    if (r.url !== 'app://localhost/__veltora/upload') return Promise.resolve(new Response(''));
    return new Promise((resolve, reject) => {
      waiting.push({ r, resolve, reject });
      most = Math.max(most, waiting.length);
      r.signal?.addEventListener('abort', () => reject(r.signal.reason));
    });
  };
  return { waiting, fetch, most: () => most };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

test('uploads go to the shell as many at a time as the shell says (two here), in order, each answered by its own post', async () => {
  const held = heldUploads();
  const { ipc, fetched } = page({ fetch: held.fetch });
  const body = new Uint8Array(1024);
  const results = [];
  const all = [];
  for (let i = 0; i < 40; i++)
    all.push(
      ipc.upload(body).then(
        (url) => results.push([i, url]),
        (e) => results.push([i, e]),
      ),
    );
  await settle();
  assert.equal(held.waiting.length, 2, 'only two posts are open');
  let answered = 0;
  while (held.waiting.length > 0) {
    const { resolve } = held.waiting.shift();
    // Every fifth post refused by the shell (with its reason): the queue goes on.
    resolve(
      answered % 5 === 4 ? new Response('full', { status: 413 }) : new Response(`u${answered}`),
    );
    answered += 1;
    await settle();
    await settle();
  }
  await Promise.all(all);
  assert.equal(answered, 40);
  assert.equal(held.most(), 2);
  assert.equal(fetched.length, 40);
  for (const f of fetched) {
    assert.notEqual(f.body, body, "a view made by the script, not the page's own");
    assert.deepEqual(bytesPosted(f), [...body]);
    assert.equal(f.headers['x-veltora-length'], '1024');
  }
  results.sort((a, b) => a[0] - b[0]);
  assert.deepEqual(
    results.map(([, r]) => r),
    Array.from({ length: 40 }, (_, i) => (i % 5 === 4 ? 'full' : `u${i}`)),
  );
});

test('an upload is refused at once for anything but plain bytes, and dropped while it waits when aborted', async () => {
  const held = heldUploads();
  const { ipc, g, fetched, run } = page({ fetch: held.fetch });
  for (const bad of [new Blob(['x']), 'text', { byteLength: 3 }, null, undefined, [1, 2, 3]])
    await assert.rejects(ipc.upload(bad), (e) => e === 'the body could not be handed over');
  assert.equal(fetched.length, 0, 'nothing posted');

  const first = ipc.upload(new Uint8Array(1));
  const second = ipc.upload(new ArrayBuffer(2));
  const controller = new g.AbortController();
  const third = ipc.upload(new Uint8Array(3), { signal: controller.signal });
  const fourth = ipc.upload(new Uint8Array(4));
  await settle();
  controller.abort('changed my mind');
  await assert.rejects(third, (e) => e === 'changed my mind');
  held.waiting.shift().resolve(new Response('one'));
  held.waiting.shift().resolve(new Response('two'));
  await settle();
  await settle();
  assert.equal(held.waiting.length, 1);
  assert.equal(held.waiting[0].r.body.byteLength, 4, 'the aborted one never went');
  held.waiting.shift().resolve(new Response('four'));
  assert.deepEqual(await Promise.all([first, second, fourth]), ['one', 'two', 'four']);
  assert.deepEqual(
    fetched.map((f) => f.headers['x-veltora-length']),
    ['1', '2', '4'],
    'each announces its own length',
  );

  // The length announced is the engine's, whatever the page claims.
  const Liar = run('(class extends Uint8Array { get byteLength() { return 1; } })');
  const liar = ipc.upload(new Liar(6));
  const view = ipc.upload(new DataView(new ArrayBuffer(8), 2));
  await settle();
  assert.deepEqual(
    held.waiting.map((w) => w.r.headers['x-veltora-length']),
    ['6', '6'],
  );
  for (const w of held.waiting.splice(0)) w.resolve(new Response('ok'));
  assert.deepEqual(await Promise.all([liar, view]), ['ok', 'ok']);
  await assert.rejects(
    ipc.upload(run('Object.create(Uint8Array.prototype)')),
    (e) => e === 'the body could not be handed over',
    'something that only looks like bytes',
  );
  await assert.rejects(
    ipc.upload(new Uint8Array(1), { signal: AbortSignal.abort('early') }),
    (e) => e === 'early',
  );
});

// A body whose reader cancels it half-read tells the shell to end its rest (DELETE of the rest's
// URL), rather than asking for the rest as one more segment.
test('cancelling a streamed body half-read drops its rest without reading it', async () => {
  const rest = BYTES + 'r'.repeat(32);
  const asked = [];
  const { ipc } = page({
    fetch: (r) => {
      asked.push(`${r.method ?? 'GET'} ${r.url}`);
      if (r.url === rest) return Promise.resolve(new Response(null, { status: 204 }));
      return Promise.resolve(new Response('first segment', { headers: { [NEXT]: rest } }));
    },
  });
  const first = BYTES + 'q'.repeat(32);
  const res = await ipc.readBody(first);
  const reader = res.body.getReader();
  const { value } = await reader.read();
  assert.equal(new TextDecoder().decode(value), 'first segment');
  await reader.cancel();
  for (let i = 0; i < 20 && asked.length < 2; i++) await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(asked, [`GET ${first}`, `DELETE ${rest}`]);
});

// Aborting a fetch frees the page at once while the engine still holds the body it was given,
// so a post keeps its turn until it has ended: only then may the next body go. A body the shell
// kept for a post its page aborted is dropped (DELETE on its URL) before the turn goes on.
test('an upload aborted while its post is open fails at once but keeps its turn until the post ends', async () => {
  const held = heldUploads();
  const { ipc, g, fetched } = page({ fetch: held.fetch });
  const uploads = () => fetched.filter((f) => f.url === 'app://localhost/__veltora/upload');
  const drops = () => fetched.filter((f) => f.method === 'DELETE').map((f) => f.url);
  const outcome = (p) =>
    p.then(
      (v) => ['kept', v],
      (e) => ['failed', e],
    );
  const results = [];
  for (let i = 0; i < 3; i++) {
    const c = new g.AbortController();
    results.push(outcome(ipc.upload(new Uint8Array(10 + i), { signal: c.signal })));
    await settle();
    c.abort(`aborted ${i}`);
  }
  const last = outcome(ipc.upload(new Uint8Array(20)));
  await settle();
  assert.deepEqual(
    await Promise.all(results),
    [0, 1, 2].map((i) => ['failed', `aborted ${i}`]),
    'each fails at its abort',
  );
  assert.equal(held.waiting.length, 2, 'the two aborted posts still hold both turns');
  assert.equal(held.waiting[0].r.signal, undefined, 'the post itself is not aborted');
  // The first ends with a kept body: it is dropped, and only then does the next wait go.
  held.waiting.shift().resolve(new Response(BYTES + '1'.repeat(32)));
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(drops(), [BYTES + '1'.repeat(32)]);
  assert.deepEqual(
    uploads().map((f) => f.body.length),
    [10, 11, 20],
    'the third never went: it was aborted while it waited',
  );
  // The second is refused by the shell: nothing to drop, the turn goes on.
  held.waiting.shift().resolve(new Response('full', { status: 413 }));
  held.waiting.shift().resolve(new Response(BYTES + '2'.repeat(32)));
  assert.deepEqual(await last, ['kept', BYTES + '2'.repeat(32)]);
  assert.deepEqual(drops(), [BYTES + '1'.repeat(32)]);

  // A post that fails outright gives its turn back too.
  const c = new g.AbortController();
  const failed = outcome(ipc.upload(new Uint8Array(1), { signal: c.signal }));
  await settle();
  c.abort('gone');
  held.waiting.shift().reject(new TypeError('Load failed'));
  assert.deepEqual(await failed, ['failed', 'gone']);
  const after = outcome(ipc.upload(new Uint8Array(2)));
  await settle();
  held.waiting.shift().resolve(new Response('ok'));
  assert.deepEqual(await after, ['kept', 'ok']);
});

// A body read half-way and then dropped (neither read to its end nor cancelled) gives its rest
// back once it is collected, without waiting for the shell to let the rest expire.
test(
  'the rest of a streamed body dropped half-read is dropped once the body is collected',
  {
    skip: typeof globalThis.gc !== 'function' && 'needs node --expose-gc',
  },
  async () => {
    const rest = BYTES + 'r'.repeat(32);
    const claimed = [];
    const { ipc } = page({
      fetch: (r) => {
        if (r.url === rest) {
          claimed.push(`${r.method} ${r.url}`);
          return Promise.resolve(new Response(null, { status: 204 }));
        }
        return Promise.resolve(new Response('first segment', { headers: { [NEXT]: rest } }));
      },
    });
    // Read the first chunk, then let go of everything.
    await (async () => {
      const res = await ipc.readBody(BYTES + 'q'.repeat(32));
      const reader = res.body.getReader();
      const { value } = await reader.read();
      assert.equal(new TextDecoder().decode(value), 'first segment');
      reader.releaseLock();
    })();
    assert.deepEqual(claimed, [], 'nothing claimed while the body may still be read');
    for (let i = 0; i < 50 && claimed.length === 0; i++) {
      globalThis.gc();
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(claimed, [`DELETE ${rest}`]);
  },
);
