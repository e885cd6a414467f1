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

  // What the script uses later, taken now.
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const freeze = Object.freeze;
  const ownKeys = Reflect.ownKeys;
  const read = Reflect.get;
  const objectKeys = Object.keys;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const NativePromise = Promise;
  const promiseThen = Promise.prototype.then;
  const resolved = (v) => apply(NativePromise.resolve, NativePromise, [v]);
  const rejected = (v) => apply(NativePromise.reject, NativePromise, [v]);
  const then = (p, ok, fail) => apply(promiseThen, p, [ok, fail]);
  const startsWith = String.prototype.startsWith;
  const begins = (text, prefix) => typeof text === 'string' && apply(startsWith, text, [prefix]);
  const fetchNative = window.fetch;
  const fetchFromPage = (url, init) => apply(fetchNative, window, [url, init]);
  const later = window.setTimeout;
  // The length of plain bytes (an ArrayBuffer or a view of one) as the engine sees it; -1 for
  // anything else.
  const lengthGetters = [
    describe(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get,
    describe(DataView.prototype, 'byteLength').get,
    describe(ArrayBuffer.prototype, 'byteLength').get,
  ];
  const byteLength = (b) => {
    for (const get of lengthGetters) {
      try {
        return apply(get, b, []);
      } catch {
        // not this kind
      }
    }
    return -1;
  };
  const addListener = EventTarget.prototype.addEventListener;
  const Registry = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : null;
  const register = Registry ? Registry.prototype.register : null;

  const subs = new Map();
  let nextId = 1;

  // Raw bytes wait on the local origin under a one-time URL; the page reads them from there
  // (no encoding on the way), with its own fetch: nothing of the key is on this path.
  const readBytes = (url) => {
    if (url === '') return new ArrayBuffer(0);
    if (!begins(url, bytesPrefix)) return rejected(undelivered);
    return then(
      window.fetch(url, { cache: 'no-store' }),
      (res) => (res.ok ? res.arrayBuffer() : rejected(undelivered)),
      () => rejected(undelivered),
    );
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
    const stack = [[root, 1]];
    const seen = new Set();
    while (stack.length) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object' || seen.has(v)) continue;
      if (depth > maxDepth) return true;
      seen.add(v);
      for (const k of objectKeys(v)) stack.push([v[k], depth + 1]);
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
        return resolved('denied');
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
    for (const [id, sub] of Array.from(subs)) {
      if (sub.event !== name) continue;
      try {
        sub.handler({ event: name, id, payload });
      } catch (err) {
        later(() => {
          throw err;
        });
      }
    }
  };

  // Uploads wait here and go to the shell a few at a time: the engine copies every body that has
  // started, so forty bodies posted at once would be forty copies however few the shell keeps.
  // A queue with no prototype, so that page code sees none of its entries.
  const queue = { __proto__: null };
  let queueHead = 0;
  let queueTail = 0;
  let sending = 0;
  const abortReason = (signal) => {
    const reason = signal.reason;
    return reason === undefined ? refused : reason;
  };
  const sendNext = () => {
    while (sending < uploadsAtOnce && queueHead < queueTail) {
      const job = queue[queueHead];
      delete queue[queueHead];
      queueHead += 1;
      if (job.dropped) continue;
      job.sent = true;
      sending += 1;
      const done = () => {
        sending -= 1;
        sendNext();
      };
      let sent;
      try {
        const headers = {
          __proto__: null,
          [uploadKeyHeader]: key,
          [uploadLengthHeader]: toText(byteLength(job.bytes)),
        };
        const init = job.signal
          ? {
              __proto__: null,
              method: 'POST',
              body: job.bytes,
              cache: 'no-store',
              headers,
              signal: job.signal,
            }
          : { __proto__: null, method: 'POST', body: job.bytes, cache: 'no-store', headers };
        sent = fetchFromPage(uploadUrl, init);
      } catch {
        sent = rejected(refused);
      }
      then(
        sent,
        (res) => {
          done();
          // A refusal carries the shell's reason (a bound it names), else the fixed text.
          if (res.ok) return then(res.text(), job.resolve, () => job.reject(refused));
          then(
            res.text(),
            (why) => job.reject(why || refused),
            () => job.reject(refused),
          );
        },
        () => {
          done();
          job.reject(job.signal && job.signal.aborted ? abortReason(job.signal) : refused);
        },
      );
    }
  };

  // The rest of a streamed body that its reader dropped half-read: DELETE of its URL ends it in
  // the shell (the transfer behind it too) instead of serving it as one more segment.
  const dropRest = (url) => {
    then(
      fetchFromPage(url, { __proto__: null, method: 'DELETE', cache: 'no-store' }),
      () => {},
      () => {},
    );
  };
  const dropped = Registry
    ? new Registry((state) => {
        if (state.next) dropRest(state.next);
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
      return then(resolved(sent), answer, (err) => rejected(asText(err)));
    },
    // Posts a request body to the local origin; answers the one-time URL a command names to send
    // it (no encoding on the way). Bodies go a few at a time, in the order given; an aborted
    // signal drops one that still waits.
    upload(bytes, options) {
      if (byteLength(bytes) < 0) return rejected(refused);
      const signal = options && options.signal ? options.signal : null;
      if (signal && signal.aborted) return rejected(abortReason(signal));
      return new NativePromise((resolve, reject) => {
        const job = {
          __proto__: null,
          bytes,
          signal,
          resolve,
          reject,
          sent: false,
          dropped: false,
        };
        if (signal) {
          // Once it has gone, the post itself is aborted with the signal.
          const drop = () => {
            if (job.sent) return;
            job.dropped = true;
            reject(abortReason(signal));
          };
          apply(addListener, signal, ['abort', drop, { __proto__: null, once: true }]);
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
          (res) => (res.ok ? res : rejected(undelivered)),
          (err) => rejected(signal && signal.aborted ? err : undelivered),
        );
      return then(get(url), (first) => {
        const state = { __proto__: null, next: first.headers.get(nextHeader) };
        if (!begins(state.next, bytesPrefix) || !first.body) return first;
        let reader = first.body.getReader();
        const body = new ReadableStream(
          {
            async pull(controller) {
              for (;;) {
                const { value, done } = await reader.read();
                if (!done) {
                  controller.enqueue(value);
                  return;
                }
                if (!state.next) {
                  controller.close();
                  return;
                }
                const res = await get(state.next);
                state.next = res.headers.get(nextHeader);
                if (!begins(state.next, bytesPrefix)) state.next = null;
                if (!res.body) {
                  controller.close();
                  return;
                }
                reader = res.body.getReader();
              }
            },
            cancel(reason) {
              reader.cancel(reason).catch(() => {});
              // Dropping the rest ends it (and the transfer behind it) now.
              if (state.next) dropRest(state.next);
              state.next = null;
            },
          },
          { highWaterMark: 0 },
        );
        if (dropped) apply(register, dropped, [body, state]);
        const headers = new Headers(first.headers);
        headers.delete(nextHeader);
        return new Response(body, { status: first.status, statusText: first.statusText, headers });
      });
    },
    subscribe(event, handler) {
      const id = nextId++;
      subs.set(id, { event: toText(event), handler });
      return id;
    },
    unsubscribe(id) {
      subs.delete(id);
    },
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  define(window, '__VELTORA_IPC__', { value: ipc, ...fixed });
  define(window, '__VELTORA_IPC_DELIVER__', { value: deliver, ...fixed });
}
