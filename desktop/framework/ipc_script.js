// The page's end of the command channel: every page of the local origin runs this at document
// start, before any script of its own, and gets the frozen global `__VELTORA_IPC__` from it. The
// shell embeds this file and calls `installVeltoraIpc(window, config)` with the launch key and the
// window's label (ipc.cpp).
//
// The key lives only in this closure. Page code runs after this script and may replace any
// global or prototype member it likes, so:
// - everything this script calls after start-up is taken here, before page code runs;
// - every object that carries the key (a command's message, an upload's headers and options) has
//   no prototype and gets all of its properties at creation, so that no setter or getter page
//   code puts on Object.prototype ever runs with such an object;
// - page code (a toJSON, a toString) runs only before such an object exists.

/* exported installVeltoraIpc */
function installVeltoraIpc(window, config) {
  if (window.__VELTORA_IPC__) return;
  const key = config.key;
  const label = config.label;
  const maxDepth = config.maxDepth;
  const tooDeep = config.tooDeep;
  const bytesPrefix = config.bytesPrefix;
  const uploadUrl = config.uploadUrl;
  const uploadKeyHeader = config.uploadKeyHeader;
  const uploadLengthHeader = config.uploadLengthHeader;
  const nextHeader = config.nextHeader;
  const presenceEvent = config.presenceEvent;
  const uploadsAtOnce = config.uploadsAtOnce;
  const undelivered = 'the answer could not be delivered';
  const refused = 'the body could not be handed over';

  const handler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veltoraIpc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  // What the script uses later, taken now. Calls go through `apply` or plain calls of these,
  // never through a method or a protocol looked up later (iteration, destructuring of arrays,
  // spread, species, `then` on a prototype): page code may have replaced any of those.
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const freeze = Object.freeze;
  const ownKeys = Reflect.ownKeys;
  const read = Reflect.get;
  const protoOf = Object.getPrototypeOf;
  const objectKeys = Object.keys;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const getter = (owner, name) => describe(owner, name).get;
  const NativePromise = Promise;
  const promiseThen = Promise.prototype.then;
  const NativeSet = Set;
  const setHas = Set.prototype.has;
  const setAdd = Set.prototype.add;
  const startsWith = String.prototype.startsWith;
  const begins = (text, prefix) => typeof text === 'string' && apply(startsWith, text, [prefix]);
  const fetchNative = window.fetch;
  const fetchFromPage = (url, init) => apply(fetchNative, window, [url, init]);
  const later = window.setTimeout;
  const addListener = EventTarget.prototype.addEventListener;
  const Registry = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : null;
  const register = Registry ? Registry.prototype.register : null;

  // Promises. A promise the script waits on gets its own `constructor` (a record without a
  // species, so `then` makes its promise with the engine's own constructor) and its own `then`
  // (so resolving with it calls the native one).
  const plain = freeze({ __proto__: null });
  const own = (p) => {
    define(p, 'constructor', { __proto__: null, value: plain });
    define(p, 'then', { __proto__: null, value: promiseThen });
    return p;
  };
  const fulfilled = (v) => new NativePromise((resolve) => resolve(v));
  const rejected = (v) => new NativePromise((_, reject) => reject(v));
  const then = (p, ok, fail) => {
    const q = p !== null && (typeof p === 'object' || typeof p === 'function') ? p : fulfilled(p);
    return apply(promiseThen, own(q), [ok, fail]);
  };
  const ignored = () => {};

  // Plain bytes (an ArrayBuffer or a view of one), told apart by the engine's own getters, which
  // read the object's internal slots: a page cannot make anything else pass for them.
  const NativeUint8Array = Uint8Array;
  const typedProto = protoOf(Uint8Array.prototype);
  const typedBuffer = getter(typedProto, 'buffer');
  const typedOffset = getter(typedProto, 'byteOffset');
  const typedLength = getter(typedProto, 'byteLength');
  const viewBuffer = getter(DataView.prototype, 'buffer');
  const viewOffset = getter(DataView.prototype, 'byteOffset');
  const viewLength = getter(DataView.prototype, 'byteLength');
  const bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  // A Uint8Array over exactly the bytes `b` holds, or null for anything else.
  const bytesOf = (b) => {
    try {
      const length = apply(typedLength, b, []);
      return construct(NativeUint8Array, [
        apply(typedBuffer, b, []),
        apply(typedOffset, b, []),
        length,
      ]);
    } catch {
      // not a typed array
    }
    try {
      const length = apply(viewLength, b, []);
      return construct(NativeUint8Array, [
        apply(viewBuffer, b, []),
        apply(viewOffset, b, []),
        length,
      ]);
    } catch {
      // not a DataView
    }
    try {
      apply(bufferLength, b, []);
      return construct(NativeUint8Array, [b]);
    } catch {
      return null;
    }
  };
  // What is posted for `b`: a view of the script's own over its bytes, and that view's length
  // read just before the post, with no page code in between; null for anything but bytes. A view,
  // not a copy: a copy would hold one more body per upload in the page until the collector runs
  // (forty 60 MiB uploads then grew the process tree by about 770 MiB instead of about 540).
  const postable = (b) => {
    const view = bytesOf(b);
    if (view === null) return null;
    try {
      return { __proto__: null, bytes: view, length: apply(typedLength, view, []) };
    } catch {
      return null;
    }
  };

  // Responses and streams of the local origin.
  const NativeResponse = Response;
  const NativeHeaders = Headers;
  const NativeReadableStream = ReadableStream;
  const responseOk = getter(Response.prototype, 'ok');
  const responseStatus = getter(Response.prototype, 'status');
  const responseStatusText = getter(Response.prototype, 'statusText');
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseBody = getter(Response.prototype, 'body');
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headersGet = Headers.prototype.get;
  const headersDelete = Headers.prototype.delete;
  const getReader = ReadableStream.prototype.getReader;
  let controllerProto = null;
  const sample = construct(NativeReadableStream, [
    {
      __proto__: null,
      start(c) {
        controllerProto = protoOf(c);
      },
    },
  ]);
  const readerProto = protoOf(apply(getReader, sample, []));
  const readerRead = readerProto.read;
  const readerCancel = readerProto.cancel;
  const enqueue = controllerProto.enqueue;
  const closeStream = controllerProto.close;
  const nextOf = (res) => apply(headersGet, apply(responseHeaders, res, []), [nextHeader]);

  // Subscriptions by id: a record without a prototype, walked by its own keys (ascending ids,
  // the order they were made in).
  const subs = { __proto__: null };
  let nextId = 1;

  // Raw bytes wait on the local origin under a one-time URL; the page reads them from there
  // (no encoding on the way), with the page's own fetch as it is now (a page may watch its own
  // reads): nothing of the key is on this path, and the URL is the page's own.
  const readBytes = (url) => {
    if (url === '') return new ArrayBuffer(0);
    if (!begins(url, bytesPrefix)) return rejected(undelivered);
    const got = then(
      window.fetch(url, { __proto__: null, cache: 'no-store' }),
      (res) =>
        apply(responseOk, res, []) ? own(apply(responseBytes, res, [])) : rejected(undelivered),
      () => rejected(undelivered),
    );
    return own(got);
  };
  // An answer is JSON text, parsed here so that object keys keep the order the shell wrote
  // them in, or an object marking raw bytes.
  const answer = (r) => {
    if (typeof r === 'string') {
      try {
        return parse(r);
      } catch {
        return rejected(undelivered);
      }
    }
    if (r !== null && typeof r === 'object' && typeof r.__veltoraBytes === 'string')
      return readBytes(r.__veltoraBytes);
    return r === undefined ? null : r;
  };
  // Walks a value with an explicit stack: true when it nests deeper than the shell accepts.
  const nestedTooDeep = (root) => {
    const values = { __proto__: null, 0: root };
    const depths = { __proto__: null, 0: 1 };
    let top = 1;
    const seen = new NativeSet();
    while (top > 0) {
      top -= 1;
      const v = values[top];
      const depth = depths[top];
      if (v === null || typeof v !== 'object' || apply(setHas, seen, [v])) continue;
      if (depth > maxDepth) return true;
      apply(setAdd, seen, [v]);
      const keys = objectKeys(v);
      for (let i = 0; i < keys.length; i++) {
        values[top] = v[keys[i]];
        depths[top] = depth + 1;
        top += 1;
      }
    }
    return false;
  };
  const asText = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : toText(e);

  // Web notifications follow the notification service, which only the shell sees. Without one
  // the permission reads "default", as in a program started without a service, so the shell's
  // answer (and its cause) decides; a request is refused without reaching WebKit, whose refusal
  // would outlast the service's return; and a new notification fails instead of a `show` with
  // nothing on screen. With one, WebKit's own behaviour applies.
  let notificationsPresent = true;
  const NativeNotification = window.Notification;
  if (typeof NativeNotification === 'function') {
    // WebKit may expose the static attribute as a value that it keeps current, not a getter.
    const permissionGetter = (describe(NativeNotification, 'permission') || {}).get;
    const nativePermission = () =>
      permissionGetter
        ? apply(permissionGetter, NativeNotification, [])
        : read(NativeNotification, 'permission');
    const requestNative = NativeNotification.requestPermission;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const stopNow = Event.prototype.stopImmediatePropagation;
    const NativeEvent = Event;
    const proto = NativeNotification.prototype;
    // Takes the native constructor's length below, with the rest of its own properties.
    const Notification = function Notification() {
      if (new.target === undefined) return apply(NativeNotification, undefined, arguments);
      const n = construct(NativeNotification, arguments, new.target);
      if (!notificationsPresent) {
        // Nobody shows it (the shell closes it at once): the page hears `error`, not `show` or
        // the close that follows the shell's refusal.
        const swallow = (e) => {
          apply(stopNow, e, []);
        };
        apply(addListener, n, ['show', swallow, true]);
        apply(addListener, n, ['close', swallow, true]);
        later(() => {
          apply(dispatch, n, [new NativeEvent('error')]);
        }, 0);
      }
      return n;
    };
    for (const k of ownKeys(NativeNotification)) {
      if (k === 'prototype' || k === 'name') continue;
      define(Notification, k, describe(NativeNotification, k));
    }
    Object.setPrototypeOf(Notification, Object.getPrototypeOf(NativeNotification));
    define(Notification, 'prototype', { value: proto, writable: false });
    define(Notification, 'permission', {
      get: function permission() {
        return notificationsPresent ? nativePermission() : 'default';
      },
      enumerable: true,
      configurable: false,
    });
    define(Notification, 'requestPermission', {
      value: function requestPermission(callback) {
        if (notificationsPresent) return apply(requestNative, NativeNotification, arguments);
        if (typeof callback === 'function') later(() => callback('denied'), 0);
        return fulfilled('denied');
      },
      writable: false,
      enumerable: true,
      configurable: false,
    });
    // No way back to the unwrapped constructor from a notification or from the global.
    define(proto, 'constructor', {
      value: Notification,
      writable: false,
      enumerable: false,
      configurable: false,
    });
    define(window, 'Notification', {
      value: Notification,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }

  const deliver = (name, payloadText) => {
    if (name === presenceEvent) {
      notificationsPresent = payloadText === 'true';
      return;
    }
    let payload = null;
    try {
      payload = parse(payloadText);
    } catch {
      return;
    }
    const ids = ownKeys(subs);
    for (let i = 0; i < ids.length; i++) {
      const sub = subs[ids[i]];
      if (sub === undefined || sub.event !== name) continue;
      try {
        sub.handler({ event: name, id: sub.id, payload });
      } catch (err) {
        later(() => {
          throw err;
        });
      }
    }
  };

  // Uploads wait here and go to the shell a few at a time: the engine copies every body that has
  // started, so forty bodies posted at once would be forty copies however few the shell keeps.
  // A post holds its turn until it has ended, even when its page aborted it: aborting a fetch
  // lets the page go on at once while the engine still holds (and copies) the body, so turns
  // given back at the abort would let aborted posts pile up side by side. The page's promise
  // fails at the abort all the same, and a body the shell kept for an aborted post is dropped.
  // A queue with no prototype, so that page code sees none of its entries.
  const queue = { __proto__: null };
  let queueHead = 0;
  let queueTail = 0;
  let sending = 0;
  const abortReason = (signal) => {
    const reason = signal.reason;
    return reason === undefined ? refused : reason;
  };
  // Ends a job's promise once, however many ways end it.
  const end = (job, ok, value) => {
    if (job.ended) return;
    job.ended = true;
    job.bytes = null;
    if (ok) job.resolve(value);
    else job.reject(value);
  };
  // DELETE of a one-time URL: the shell drops what waits there for this window (a body it kept
  // for a post nobody waits for, the rest of a streamed body its reader let go) and ends the
  // transfer behind it instead of serving it. `done` runs once that is answered, however.
  const dropBody = (url, done = ignored) => {
    if (!begins(url, bytesPrefix)) return done();
    let sent;
    try {
      sent = fetchFromPage(url, { __proto__: null, method: 'DELETE', cache: 'no-store' });
    } catch {
      return done();
    }
    then(sent, done, done);
  };
  const sendNext = () => {
    while (sending < uploadsAtOnce && queueHead < queueTail) {
      const job = queue[queueHead];
      delete queue[queueHead];
      queueHead += 1;
      if (job.ended) continue;
      const body = postable(job.bytes);
      job.bytes = null;
      if (body === null) {
        end(job, false, refused);
        continue;
      }
      sending += 1;
      let released = false;
      const release = () => {
        if (released) return;
        released = true;
        sending -= 1;
        sendNext();
      };
      let sent;
      try {
        const headers = {
          __proto__: null,
          [uploadKeyHeader]: key,
          [uploadLengthHeader]: toText(body.length),
        };
        sent = fetchFromPage(uploadUrl, {
          __proto__: null,
          method: 'POST',
          body: body.bytes,
          cache: 'no-store',
          headers,
        });
      } catch {
        sent = rejected(refused);
      }
      then(
        sent,
        (res) => {
          const ok = apply(responseOk, res, []);
          then(
            apply(responseText, res, []),
            (text) => {
              if (ok && job.ended) return dropBody(text, release);
              release();
              // A refusal carries the shell's reason (a bound it names), else the fixed text.
              if (ok) end(job, true, text);
              else end(job, false, text || refused);
            },
            () => {
              release();
              end(job, false, refused);
            },
          );
        },
        () => {
          release();
          end(job, false, refused);
        },
      );
    }
  };

  const dropped = Registry
    ? new Registry((state) => {
        if (state.next) dropBody(state.next);
      })
    : null;

  const ipc = freeze({
    metadata: freeze({
      currentWindow: freeze({ label }),
      currentWebview: freeze({ label }),
    }),
    invoke(cmd, args) {
      // Arguments travel as JSON text: an object value would reach the shell with its keys
      // reordered, and the text costs the shell no conversion. No arguments, nothing to send.
      // Page code (toString, toJSON) runs here, before the message with the key exists.
      let name;
      let text;
      try {
        name = toText(cmd);
        if (args !== undefined && args !== null) text = stringify(args);
      } catch (err) {
        return rejected(args !== undefined && nestedTooDeep(args) ? tooDeep : asText(err));
      }
      const message =
        text === undefined
          ? { __proto__: null, key, cmd: name }
          : { __proto__: null, key, cmd: name, args: text };
      let sent;
      try {
        sent = post(message);
      } catch (err) {
        return rejected(asText(err));
      }
      return then(sent, answer, (err) => rejected(asText(err)));
    },
    // Posts a request body to the local origin; answers the one-time URL a command names to send
    // it (no encoding on the way). Bodies go a few at a time, in the order given, each with the
    // bytes it holds when its turn comes; an aborted signal fails the promise at once and drops a
    // body that still waits.
    upload(bytes, options) {
      if (bytesOf(bytes) === null) return rejected(refused);
      const signal = options && options.signal ? options.signal : null;
      if (signal && signal.aborted) return rejected(abortReason(signal));
      return new NativePromise((resolve, reject) => {
        const job = {
          __proto__: null,
          bytes,
          resolve,
          reject,
          ended: false,
        };
        if (signal) {
          const abort = () => end(job, false, abortReason(signal));
          apply(addListener, signal, ['abort', abort, { __proto__: null, once: true }]);
        }
        queue[queueTail] = job;
        queueTail += 1;
        sendNext();
      });
    },
    // A body streamed from a one-time URL of the local origin, as a fetch Response. It comes in
    // segments, each from its own one-time URL; the next one is asked for only when the page has
    // read the one before, so an unread body stays small.
    readBody(url, init) {
      if (!begins(url, bytesPrefix)) return rejected(undelivered);
      const signal = init && init.signal ? init.signal : undefined;
      const get = (u) =>
        then(
          fetchFromPage(u, { __proto__: null, cache: 'no-store', signal }),
          (res) => (apply(responseOk, res, []) ? res : rejected(undelivered)),
          (err) => rejected(signal && signal.aborted ? err : undelivered),
        );
      return then(get(url), (first) => {
        const state = { __proto__: null, next: nextOf(first) };
        const firstBody = apply(responseBody, first, []);
        if (!begins(state.next, bytesPrefix) || !firstBody) return first;
        let reader = apply(getReader, firstBody, []);
        const body = construct(NativeReadableStream, [
          {
            __proto__: null,
            async pull(controller) {
              for (;;) {
                const step = await own(apply(readerRead, reader, []));
                if (!step.done) {
                  apply(enqueue, controller, [step.value]);
                  return;
                }
                if (!state.next) {
                  apply(closeStream, controller, []);
                  return;
                }
                const res = await own(get(state.next));
                state.next = nextOf(res);
                if (!begins(state.next, bytesPrefix)) state.next = null;
                const resBody = apply(responseBody, res, []);
                if (!resBody) {
                  apply(closeStream, controller, []);
                  return;
                }
                reader = apply(getReader, resBody, []);
              }
            },
            cancel(reason) {
              then(apply(readerCancel, reader, [reason]), ignored, ignored);
              // Dropping the rest ends it (and the transfer behind it) now.
              if (state.next) dropBody(state.next);
              state.next = null;
            },
          },
          { __proto__: null, highWaterMark: 0 },
        ]);
        if (dropped) apply(register, dropped, [body, state]);
        const headers = construct(NativeHeaders, [apply(responseHeaders, first, [])]);
        apply(headersDelete, headers, [nextHeader]);
        return construct(NativeResponse, [
          body,
          {
            __proto__: null,
            status: apply(responseStatus, first, []),
            statusText: apply(responseStatusText, first, []),
            headers,
          },
        ]);
      });
    },
    subscribe(event, handler) {
      const id = nextId++;
      subs[id] = { __proto__: null, id, event: toText(event), handler };
      return id;
    },
    unsubscribe(id) {
      if (typeof id === 'number') delete subs[id];
    },
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  define(window, '__VELTORA_IPC__', { value: ipc, ...fixed });
  define(window, '__VELTORA_IPC_DELIVER__', { value: deliver, ...fixed });
}
