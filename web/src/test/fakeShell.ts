// A stand-in for the desktop shell's side of the command channel, for unit tests (jsdom) and for
// end-to-end tests, where Playwright injects it before the page's scripts with
// `page.addInitScript(installFakeShell, options)`. Playwright sends the function as source text,
// so `installFakeShell` must stay self-contained: no imports at run time, no outside helpers,
// options that survive JSON. Behaviour a test needs beyond the options is set from inside the
// page through `window.__VELTORA_FAKE_SHELL__`.
//
// What it serves:
// - every application command with in-memory state (sessions, active organisation, pending
//   deep link, hotkey, tray text, toasts, start at login, update availability, the sign-in
//   listener, whose browser return a test delivers with `completeSignIn`) and the shell's own
//   argument refusals for missing or mistyped arguments;
// - the framework commands the page uses (app, event, window, opener, clipboard, notification,
//   updater, process, resources);
// - "http.fetch*" and "fetch_bytes" over a real HTTP server, through the fetch of the
//   environment it runs in (the page's own fetch in Playwright, Node's in Vitest), limited like
//   the shell: the HTTP scope is a list of origins, the fetch_bytes allowlist a list of prefixes.
// Every command is recorded in `calls`; `answer()` replaces how any command is answered.

import type { CommandName } from '../bridge/commandNames';
import type { InvokeArgs, ShellEvent, ShellIpc } from '../shell/core';

/** How the fake answers a command: a JSON result or the one rejection text. */
export type FakeAnswer = { result: unknown } | { error: string };

/** A command handler set from inside the page; a thrown text (or Error) becomes the rejection. */
export type FakeHandler = (args: InvokeArgs, shell: FakeShell) => unknown;

/** The update that "updater.check" announces. */
export interface FakeUpdate {
  version: string;
  date?: string | null;
  body?: string | null;
  /** The "Started" event's content length; null reports none. Default: the sum of `chunks`. */
  contentLength?: number | null;
  /** The "Progress" events' chunk lengths. */
  chunks?: number[];
  /** Makes the download fail with this text (after "Started"). */
  failWith?: string;
}

export interface FakeShellOptions {
  /** The window label in the page's metadata; null leaves the metadata out entirely. */
  label?: string | null;
  /** Answers that replace or add to the built-in commands. */
  answers?: Record<string, FakeAnswer>;
  version?: string;
  innerSize?: { width: number; height: number };
  scaleFactor?: number;
  maximized?: boolean;
  /** Stored sessions by organisation id (`StoredToken` records). */
  tokens?: Record<string, unknown>;
  activeOrg?: string | null;
  pendingLink?: string | null;
  /** The accelerator that failed to register; null when the hotkey works. */
  hotkeyUnavailable?: string | null;
  startup?: { enabled: boolean; locked: boolean; mechanism: 'startup-task' | 'login-item' };
  updaterAvailable?: boolean;
  /** What "updater.check" announces; null (the default) means the program is up to date. */
  update?: FakeUpdate | null;
  notificationsGranted?: boolean;
  /** Origins the HTTP facility may reach. Default: the development back end. */
  httpScope?: string[];
  /** URL prefixes "fetch_bytes" may download. Default: the development back end. */
  fetchBytesAllowlist?: string[];
  /**
   * Headers added to every request the fake sends on (HTTP facility and "fetch_bytes"), as the
   * wire sees them; the page's own headers and the recorded requests stay as they were. The
   * end-to-end fixtures send the test's id here, so the back end's switches of one test never
   * reach another.
   */
  extraHeaders?: Record<string, string>;
  /** The port of the first sign-in listener; each "start_oauth_listener" takes the next. */
  loopbackPort?: number;
}

export interface FakeShellCall {
  cmd: string;
  args: InvokeArgs;
}

export interface FakeWindowState {
  innerSize: { width: number; height: number };
  scaleFactor: number;
  maximized: boolean;
  minimized: boolean;
  focused: boolean;
  visible: boolean;
  closeRequests: number;
  dragStarts: number;
}

/** The application state behind the commands; tests may read and change it. */
export interface FakeAppState {
  tokens: Record<string, unknown>;
  activeOrg: string | null;
  pendingLink: string | null;
  hotkeyUnavailable: string | null;
  tray: { tooltip: string; title: string } | null;
  mainShown: number;
  quickAddHidden: number;
  toasts: { title: string; body: string; extra: unknown }[];
  startup: { enabled: boolean; locked: boolean; mechanism: 'startup-task' | 'login-item' };
  updaterAvailable: boolean;
  update: FakeUpdate | null;
  installed: string[];
  restarts: number;
  notificationsGranted: boolean;
  clipboard: string | null;
  openedUrls: string[];
  /** The sign-in listener: the redirect URI of the parked one, and how often cancel was asked. */
  signIn: { parked: string | null; cancels: number };
  /** The offline queue's durable records, by organisation id, then user id. */
  offlineQueues: Record<string, Record<string, unknown>>;
}

/** A request made through the HTTP facility, as the fake received it. */
export interface FakeHttpRequest {
  rid: number;
  url: string;
  method: string;
  headers: [string, string][];
  /** The body as text (UTF-8), or null. */
  body: string | null;
  cancelled: boolean;
}

export interface FakeShell {
  /** Every invoke in order, with a copy of its arguments. */
  readonly calls: FakeShellCall[];
  readonly window: FakeWindowState;
  readonly state: FakeAppState;
  /** The requests made through "http.fetch", in order. */
  readonly httpRequests: FakeHttpRequest[];
  /** The calls of one command. */
  callsOf(cmd: string): FakeShellCall[];
  /** Replaces how a command is answered. */
  answer(cmd: string, answer: FakeAnswer | FakeHandler): void;
  /** Delivers an event to the page's subscribed handlers, the way the shell does. */
  emit(event: string, payload?: unknown): void;
  /** What the shell does with an accepted deep link: keep it, emit "tasks-link". */
  deepLink(url: string): void;
  /** Events the page has announced with "event.listen" and not yet withdrawn (with repeats). */
  listening(): string[];
  /** Handlers currently registered through `subscribe`, per event name. */
  subscriberCount(event: string): number;
  /** HTTP requests the fake still holds (not read to the end, cancelled or failed). */
  openHttpRequests(): number;
  /** Streamed bodies whose one-time URL nobody has read yet. */
  waitingBodies(): number;
  /**
   * The browser's return to the sign-in listener: ends the oldest waiting "await_oauth_redirect"
   * with this URL. False when no wait is running.
   */
  completeSignIn(url: string): boolean;
  /** Ends the oldest waiting "await_oauth_redirect" with this failure text. */
  failSignIn(text: string): boolean;
  /** The redirect URIs of the waits still running, oldest first. */
  waitingSignIns(): string[];
}

declare global {
  interface Window {
    __VELTORA_FAKE_SHELL__?: FakeShell;
  }
}

export function installFakeShell(options: FakeShellOptions = {}): void {
  type Sub = { event: string; handler: (event: ShellEvent) => void };
  const subs = new Map<number, Sub>();
  let nextId = 1;
  const listened: string[] = [];
  const calls: FakeShellCall[] = [];
  const win: FakeWindowState = {
    innerSize: options.innerSize ?? { width: 1200, height: 820 },
    scaleFactor: options.scaleFactor ?? 1,
    maximized: options.maximized ?? false,
    minimized: false,
    focused: true,
    visible: true,
    closeRequests: 0,
    dragStarts: 0,
  };
  const devBackend = 'http://localhost:3001';
  const state: FakeAppState = {
    tokens: { ...(options.tokens ?? {}) },
    activeOrg: options.activeOrg ?? null,
    pendingLink: options.pendingLink ?? null,
    hotkeyUnavailable: options.hotkeyUnavailable ?? null,
    tray: null,
    mainShown: 0,
    quickAddHidden: 0,
    toasts: [],
    startup: options.startup ?? { enabled: false, locked: false, mechanism: 'login-item' },
    updaterAvailable: options.updaterAvailable ?? true,
    update: options.update ?? null,
    installed: [],
    restarts: 0,
    notificationsGranted: options.notificationsGranted ?? true,
    clipboard: null,
    openedUrls: [],
    signIn: { parked: null, cancels: 0 },
    offlineQueues: {},
  };
  // The sign-in listener: one parked listener at most, then the waits that took theirs.
  let nextLoopbackPort = options.loopbackPort ?? 50100;
  type SignInWait = {
    redirectUri: string;
    resolve: (url: string) => void;
    reject: (text: string) => void;
  };
  const signInWaits: SignInWait[] = [];
  const httpScope = (options.httpScope ?? [devBackend]).map((o) => new URL(o).origin);
  const bytesAllowlist = options.fetchBytesAllowlist ?? [devBackend + '/'];
  const extraHeaders = Object.entries(options.extraHeaders ?? {});
  // The environment's own fetch, taken now so that tests stubbing fetch later do not reach it.
  const realFetch: typeof fetch | null =
    typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : null;

  // Answers cross the channel as JSON, raw bytes as an ArrayBuffer.
  // (Node's fetch hands out buffers of another realm; the copy is one of the page's own.)
  const overWire = (value: unknown): unknown => {
    if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') {
      return Uint8Array.from(new Uint8Array(value as ArrayBuffer)).buffer;
    }
    return value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
  };
  const asText = (reason: unknown): string =>
    typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);

  const deliver = (event: string, payload: unknown) => {
    const data = overWire(payload);
    for (const [id, sub] of Array.from(subs)) {
      if (sub.event !== event) continue;
      try {
        sub.handler({ event, id, payload: data });
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
  };

  // The shell's argument refusals, worded like its JSON reader.
  const describeJson = (value: unknown): string => {
    if (value === null) return 'null';
    if (typeof value === 'boolean') return 'boolean `' + String(value) + '`';
    if (typeof value === 'number') {
      return (Number.isInteger(value) ? 'integer `' : 'floating point `') + String(value) + '`';
    }
    if (typeof value === 'string') return 'string ' + JSON.stringify(value);
    return Array.isArray(value) ? 'sequence' : 'map';
  };
  const argument = (cmd: string, args: InvokeArgs, key: string, type: 'string' | 'boolean') => {
    const refuse = (cause: string) => {
      throw 'invalid args `' + key + '` for command `' + cmd + '`: ' + cause;
    };
    if (!Object.prototype.hasOwnProperty.call(args, key)) {
      refuse('command ' + cmd + ' missing required key ' + key);
    }
    const value = args[key];
    if (typeof value !== type)
      refuse('invalid type: ' + describeJson(value) + ', expected a ' + type);
    return value;
  };
  const text = (cmd: string, args: InvokeArgs, key: string) =>
    argument(cmd, args, key, 'string') as string;
  const eventName = (cmd: string, args: InvokeArgs): string => {
    const name = args.event;
    if (typeof name !== 'string') throw cmd + ': the argument `event` must be a string';
    return name;
  };
  const ridOf = (cmd: string, args: InvokeArgs): number => {
    if (typeof args.rid !== 'number') throw cmd + ': `rid` must be a request id from http.fetch';
    return args.rid;
  };

  const physical = (width: number, height: number) => ({
    width: Math.round(width * win.scaleFactor),
    height: Math.round(height * win.scaleFactor),
  });
  const resized = () => deliver('veltora://window-resized', win.innerSize);
  // Maximizing in the fake doubles the size so that resize listeners see a change.
  const toggleMaximize = () => {
    win.maximized = !win.maximized;
    const { width, height } = win.innerSize;
    win.innerSize = win.maximized
      ? { width: width * 2, height: height * 2 }
      : { width: Math.round(width / 2), height: Math.round(height / 2) };
    resized();
    return null;
  };

  // ---- HTTP facility over the environment's fetch
  type HttpEntry = {
    request: FakeHttpRequest;
    bytes: Uint8Array | null;
    controller: AbortController;
    reader: ReadableStreamDefaultReader<Uint8Array> | null;
    sent: boolean;
  };
  const httpEntries = new Map<number, HttpEntry>();
  const httpRequests: FakeHttpRequest[] = [];
  let nextRid = 1;
  const fromBase64 = (b64: string): Uint8Array => {
    const binary = atob(b64);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  };
  const entryOf = (cmd: string, args: InvokeArgs): HttpEntry => {
    const rid = ridOf(cmd, args);
    const entry = httpEntries.get(rid);
    if (!entry) throw cmd + ': no request ' + String(rid);
    return entry;
  };
  const dropEntry = (entry: HttpEntry) => {
    httpEntries.delete(entry.request.rid);
  };
  const cancelledText = (cmd: string) => cmd + ': the request was cancelled';
  const needFetch = (cmd: string): typeof fetch => {
    if (!realFetch) throw cmd + ': no fetch in this environment';
    return realFetch;
  };
  const createRequest = (cmd: string, args: InvokeArgs): HttpEntry => {
    const url = args.url;
    if (typeof url !== 'string') throw cmd + ': `url` must be a string';
    let origin: string;
    try {
      origin = new URL(url).origin;
    } catch {
      throw cmd + ': invalid URL ' + url;
    }
    if (!httpScope.includes(origin)) throw 'URL ' + url + ' is not allowed by the HTTP scope';
    const method = typeof args.method === 'string' ? args.method : 'GET';
    const headers = Array.isArray(args.headers) ? (args.headers as [string, string][]) : [];
    let bytes = typeof args.bodyBase64 === 'string' ? fromBase64(args.bodyBase64) : null;
    if (typeof args.bodyUrl === 'string') {
      const posted = uploads.get(args.bodyUrl);
      if (!posted) throw cmd + ': `bodyUrl` names no body posted by this window';
      uploads.delete(args.bodyUrl);
      bytes = posted;
    }
    const rid = nextRid++;
    const request: FakeHttpRequest = {
      rid,
      url,
      method,
      headers,
      body: bytes === null ? null : new TextDecoder().decode(bytes),
      cancelled: false,
    };
    httpRequests.push(request);
    const entry: HttpEntry = {
      request,
      bytes,
      controller: new AbortController(),
      reader: null,
      sent: false,
    };
    httpEntries.set(rid, entry);
    return entry;
  };
  const sendRequest = async (cmd: string, entry: HttpEntry): Promise<Response> => {
    if (entry.sent) throw cmd + ': request ' + String(entry.request.rid) + ' was sent already';
    entry.sent = true;
    const { request } = entry;
    let response: Response;
    try {
      response = await needFetch(cmd)(request.url, {
        method: request.method,
        headers: [...request.headers, ...extraHeaders],
        body: entry.bytes as Uint8Array<ArrayBuffer> | null,
        signal: entry.controller.signal,
        redirect: 'follow',
      });
    } catch (err) {
      dropEntry(entry);
      if (request.cancelled) throw cancelledText(cmd);
      throw cmd + ': ' + asText(err);
    }
    if (request.cancelled) {
      dropEntry(entry);
      throw cancelledText(cmd);
    }
    entry.reader = response.body ? response.body.getReader() : null;
    return response;
  };
  const headOf = (response: Response, request: FakeHttpRequest) => {
    const headers: [string, string][] = [];
    response.headers.forEach((value, name) => headers.push([name, value]));
    return {
      status: response.status,
      statusText: response.statusText,
      url: response.url || request.url,
      headers,
    };
  };
  // http.request: requests by the page's handle, and bodies waiting under their one-time URL.
  const handles = new Map<string, HttpEntry>();
  const uploads = new Map<string, Uint8Array>();
  let nextUpload = 1;
  const cancelledHandles = new Set<string>();
  const streamedBodies = new Map<string, { entry: HttpEntry; response: Response }>();
  // The page's read of a one-time URL: once, then the URL is gone; the stream ends or is
  // cancelled, and the request goes with it.
  const readBody = (url: string): Promise<Response> => {
    const waiting = streamedBodies.get(url);
    if (!waiting) return Promise.reject('the answer could not be delivered');
    streamedBodies.delete(url);
    const { entry } = waiting;
    const upstream = entry.reader;
    const stream = new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (!upstream) {
          dropEntry(entry);
          controller.close();
          return;
        }
        try {
          const { done, value } = await upstream.read();
          if (done) {
            dropEntry(entry);
            controller.close();
          } else {
            controller.enqueue(Uint8Array.from(value));
          }
        } catch (err) {
          dropEntry(entry);
          controller.error(new TypeError(asText(err)));
        }
      },
      cancel() {
        upstream?.cancel().catch(() => undefined);
        entry.controller.abort();
        dropEntry(entry);
      },
    });
    return Promise.resolve(new Response(stream, { status: 200 }));
  };

  // ---- application commands: one answer per name of the shell's generated list (a Vitest test
  // checks that none is missing)
  const applicationHandlers: [CommandName, FakeHandler][] = [
    [
      'save_token',
      (args) => {
        const token = args.token as Record<string, unknown> | undefined;
        if (typeof token !== 'object' || token === null || Array.isArray(token)) {
          throw 'invalid args `token` for command `save_token`: command save_token missing required key token';
        }
        const org = token.org_id;
        if (typeof org !== 'string') {
          throw 'invalid args `token` for command `save_token`: missing field `org_id`';
        }
        state.tokens[org] = token;
        return null;
      },
    ],
    ['load_token', (args) => state.tokens[text('load_token', args, 'orgId')] ?? null],
    [
      'clear_token',
      (args) => {
        delete state.tokens[text('clear_token', args, 'orgId')];
        return null;
      },
    ],
    [
      'set_active_org',
      (args) => {
        state.activeOrg = text('set_active_org', args, 'orgId');
        return null;
      },
    ],
    ['get_active_org', () => state.activeOrg],
    [
      'clear_active_org',
      () => {
        state.activeOrg = null;
        return null;
      },
    ],
    [
      'update_tray',
      (args) => {
        const tooltip = text('update_tray', args, 'tooltip');
        state.tray = { tooltip, title: text('update_tray', args, 'title') };
        return null;
      },
    ],
    [
      'show_main_window',
      () => {
        state.mainShown += 1;
        return null;
      },
    ],
    [
      'hide_quick_add',
      () => {
        state.quickAddHidden += 1;
        return null;
      },
    ],
    ['hotkey_status', () => state.hotkeyUnavailable],
    [
      'take_pending_link',
      () => {
        const link = state.pendingLink;
        state.pendingLink = null;
        return link;
      },
    ],
    [
      'desktop_toast',
      (args) => {
        const title = text('desktop_toast', args, 'title');
        const body = text('desktop_toast', args, 'body');
        state.toasts.push({ title, body, extra: args.extra ?? null });
        return null;
      },
    ],
    ['get_startup_state', () => state.startup],
    [
      'set_startup_enabled',
      (args) => {
        const enabled = argument('set_startup_enabled', args, 'enabled', 'boolean') as boolean;
        if (!state.startup.locked) state.startup = { ...state.startup, enabled };
        return state.startup;
      },
    ],
    ['updater_available', () => state.updaterAvailable],
    [
      'save_offline_queue',
      (args) => {
        const orgId = text('save_offline_queue', args, 'orgId');
        const userId = text('save_offline_queue', args, 'userId');
        if (orgId === '') throw 'Could not save the offline queue: the organization id is empty';
        const records = (state.offlineQueues[orgId] ??= {});
        if (args.record === undefined || args.record === null) delete records[userId];
        else records[userId] = JSON.parse(JSON.stringify(args.record)) as unknown;
        return null;
      },
    ],
    [
      'load_offline_queue',
      (args) => {
        const orgId = text('load_offline_queue', args, 'orgId');
        const userId = text('load_offline_queue', args, 'userId');
        return state.offlineQueues[orgId]?.[userId] ?? null;
      },
    ],
    [
      'clear_offline_queue',
      (args) => {
        delete state.offlineQueues[text('clear_offline_queue', args, 'orgId')];
        return null;
      },
    ],
    [
      'start_oauth_listener',
      () => {
        const port = nextLoopbackPort++;
        const redirectUri = 'http://127.0.0.1:' + String(port) + '/oauth/callback';
        // An older listener that was never awaited is closed.
        state.signIn.parked = redirectUri;
        return { redirectUri, port };
      },
    ],
    [
      'await_oauth_redirect',
      () => {
        const redirectUri = state.signIn.parked;
        if (redirectUri === null) throw 'No sign-in is in progress.';
        state.signIn.parked = null;
        return new Promise<string>((resolve, reject) => {
          signInWaits.push({ redirectUri, resolve, reject });
        });
      },
    ],
    [
      'cancel_oauth_listener',
      () => {
        state.signIn.cancels += 1;
        state.signIn.parked = null;
        for (const wait of signInWaits.splice(0)) wait.reject('SIGN_IN_CANCELLED');
        return null;
      },
    ],
    [
      'fetch_bytes',
      async (args) => {
        const url = text('fetch_bytes', args, 'url');
        const authorization = text('fetch_bytes', args, 'authorization');
        if (!bytesAllowlist.some((prefix) => url.startsWith(prefix))) {
          throw 'fetch_bytes: url not in the allowlist: ' + url;
        }
        let response: Response;
        try {
          response = await needFetch('fetch_bytes')(url, {
            headers: [['Authorization', authorization], ...extraHeaders],
          });
        } catch (err) {
          throw 'fetch_bytes: request: ' + asText(err);
        }
        if (response.status < 200 || response.status > 299) {
          throw 'fetch_bytes: HTTP ' + String(response.status);
        }
        try {
          return await response.arrayBuffer();
        } catch (err) {
          throw 'fetch_bytes: body: ' + asText(err);
        }
      },
    ],
  ];

  const handlers = new Map<string, FakeHandler>([
    ...applicationHandlers,

    // ---- framework: app, events, window
    ['app.version', () => options.version ?? '0.3.31'],
    ['app.name', () => 'Veltora Tasks'],
    [
      'event.listen',
      (args) => {
        listened.push(eventName('event.listen', args));
        return null;
      },
    ],
    [
      'event.unlisten',
      (args) => {
        const at = listened.indexOf(eventName('event.unlisten', args));
        if (at >= 0) listened.splice(at, 1);
        return null;
      },
    ],
    [
      'event.emit',
      (args) => {
        deliver(eventName('event.emit', args), args.payload ?? null);
        return null;
      },
    ],
    ['window.inner_size', () => win.innerSize],
    ['window.scale_factor', () => win.scaleFactor],
    [
      'window.set_size',
      (args) => {
        const { width, height } = args;
        if (typeof width !== 'number' || typeof height !== 'number') {
          throw 'window.set_size: width and height must be numbers';
        }
        win.innerSize = physical(width, height);
        resized();
        return null;
      },
    ],
    [
      'window.minimize',
      () => {
        win.minimized = true;
        return null;
      },
    ],
    ['window.toggle_maximize', toggleMaximize],
    ['window.internal_toggle_maximize', toggleMaximize],
    ['window.is_maximized', () => win.maximized],
    [
      'window.close',
      () => {
        // The shell turns closing the main window into hiding it.
        win.closeRequests += 1;
        win.visible = false;
        return null;
      },
    ],
    [
      'window.set_focus',
      () => {
        if (!win.focused) {
          win.focused = true;
          deliver('veltora://window-focus', true);
        }
        return null;
      },
    ],
    [
      'window.start_dragging',
      () => {
        win.dragStarts += 1;
        return null;
      },
    ],

    // ---- framework: opener, clipboard, notification, updater, process
    [
      'opener.open_url',
      (args) => {
        if (typeof args.url !== 'string')
          throw 'opener.open_url: the argument `url` must be a string';
        state.openedUrls.push(args.url);
        return null;
      },
    ],
    [
      'clipboard.write_text',
      (args) => {
        if (typeof args.text !== 'string')
          throw 'clipboard.write_text: the argument `text` must be a string';
        state.clipboard = args.text;
        return null;
      },
    ],
    ['notification.is_permission_granted', () => state.notificationsGranted],
    [
      'updater.check',
      () => {
        const update = state.update;
        if (!update) return null;
        return {
          version: update.version,
          currentVersion: options.version ?? '0.3.31',
          date: update.date ?? null,
          body: update.body ?? null,
          rid: 1,
        };
      },
    ],
    [
      'updater.download_and_install',
      (args) => {
        const update = state.update;
        if (!update || args.rid !== 1)
          throw 'updater.download_and_install: no update ' + String(args.rid);
        const event = 'veltora://updater-progress/1';
        const chunks = update.chunks ?? [];
        const total =
          update.contentLength === undefined
            ? chunks.reduce((a, b) => a + b, 0)
            : update.contentLength;
        deliver(event, { event: 'Started', data: { contentLength: total } });
        if (update.failWith) throw update.failWith;
        for (const chunkLength of chunks)
          deliver(event, { event: 'Progress', data: { chunkLength } });
        deliver(event, { event: 'Finished' });
        state.installed.push(update.version);
        return null;
      },
    ],
    ['resources.close', () => null],
    [
      'process.restart',
      () => {
        // The real shell never answers a successful restart: the page goes away.
        state.restarts += 1;
        return new Promise(() => undefined);
      },
    ],

    // ---- framework: HTTP facility
    ['http.fetch', (args) => createRequest('http.fetch', args).request.rid],
    [
      'http.fetch_send',
      async (args) => {
        const entry = entryOf('http.fetch_send', args);
        const response = await sendRequest('http.fetch_send', entry);
        return { ...headOf(response, entry.request), rid: entry.request.rid };
      },
    ],
    [
      'http.request',
      async (args) => {
        const handle = args.handle;
        if (typeof handle !== 'string' || handle === '')
          throw 'http.request: `handle` must be a short non-empty string';
        if (cancelledHandles.delete(handle)) throw cancelledText('http.request');
        const entry = createRequest('http.request', args);
        handles.set(handle, entry);
        let response: Response;
        try {
          response = await sendRequest('http.request', entry);
        } finally {
          handles.delete(handle);
        }
        const head = headOf(response, entry.request);
        const method = entry.request.method;
        if (method === 'HEAD' || [101, 103, 204, 205, 304].includes(response.status)) {
          dropEntry(entry);
          return head;
        }
        const length = response.headers.get('content-length');
        if (length !== null && /^\d+$/.test(length) && Number(length) <= 64 * 1024) {
          const parts: Uint8Array[] = [];
          let size = 0;
          try {
            for (;;) {
              const part = entry.reader ? await entry.reader.read() : { done: true as const };
              if (part.done) break;
              parts.push(part.value);
              size += part.value.byteLength;
            }
          } catch (err) {
            throw 'http.request: ' + asText(err);
          } finally {
            dropEntry(entry);
          }
          const bytes = new Uint8Array(size);
          let at = 0;
          for (const part of parts) {
            bytes.set(part, at);
            at += part.byteLength;
          }
          try {
            return {
              ...head,
              bodyText: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes),
            };
          } catch {
            let latin1 = '';
            for (const b of bytes) latin1 += String.fromCharCode(b);
            return { ...head, bodyLatin1: latin1 };
          }
        }
        const bodyUrl = 'app://localhost/__veltora/bytes/' + String(entry.request.rid);
        streamedBodies.set(bodyUrl, { entry, response });
        return { ...head, bodyUrl };
      },
    ],
    [
      'http.request_cancel',
      (args) => {
        const handle = args.handle;
        if (typeof handle !== 'string' || handle === '')
          throw 'http.request_cancel: `handle` must be a short non-empty string';
        const entry = handles.get(handle);
        if (entry) {
          entry.request.cancelled = true;
          entry.controller.abort();
          dropEntry(entry);
        } else {
          cancelledHandles.add(handle);
        }
        return null;
      },
    ],
    [
      'http.fetch_read_body',
      async (args) => {
        const entry = entryOf('http.fetch_read_body', args);
        if (!entry.reader) {
          dropEntry(entry);
          return new ArrayBuffer(0);
        }
        try {
          const { done, value } = await entry.reader.read();
          if (done || !value) {
            dropEntry(entry);
            return new ArrayBuffer(0);
          }
          return Uint8Array.from(value).buffer;
        } catch (err) {
          dropEntry(entry);
          if (entry.request.cancelled) throw cancelledText('http.fetch_read_body');
          throw 'http.fetch_read_body: ' + asText(err);
        }
      },
    ],
    [
      'http.fetch_cancel',
      (args) => {
        const entry = httpEntries.get(ridOf('http.fetch_cancel', args));
        if (entry) {
          entry.request.cancelled = true;
          entry.controller.abort();
          entry.reader?.cancel().catch(() => undefined);
          dropEntry(entry);
        }
        return null;
      },
    ],
    [
      'http.fetch_cancel_body',
      (args) => {
        const entry = httpEntries.get(ridOf('http.fetch_cancel_body', args));
        if (entry) {
          entry.reader?.cancel().catch(() => undefined);
          dropEntry(entry);
        }
        return null;
      },
    ],
  ]);

  const fromAnswer = (answer: FakeAnswer): FakeHandler =>
    'error' in answer
      ? () => {
          throw answer.error;
        }
      : () => answer.result;
  for (const [cmd, answer] of Object.entries(options.answers ?? {})) {
    handlers.set(cmd, fromAnswer(answer));
  }

  const shell: FakeShell = {
    calls,
    window: win,
    state,
    httpRequests,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd, answer) => {
      handlers.set(cmd, typeof answer === 'function' ? answer : fromAnswer(answer));
    },
    emit: (event, payload) => deliver(event, payload ?? null),
    deepLink: (url) => {
      state.pendingLink = url;
      deliver('tasks-link', null);
    },
    listening: () => listened.slice(),
    subscriberCount: (event) => Array.from(subs.values()).filter((s) => s.event === event).length,
    openHttpRequests: () => httpEntries.size,
    waitingBodies: () => streamedBodies.size,
    completeSignIn: (url) => {
      const wait = signInWaits.shift();
      wait?.resolve(url);
      return wait !== undefined;
    },
    failSignIn: (text) => {
      const wait = signInWaits.shift();
      wait?.reject(text);
      return wait !== undefined;
    },
    waitingSignIns: () => signInWaits.map((w) => w.redirectUri),
  };

  const ipc: ShellIpc = {
    invoke(cmd, args) {
      const copy = (args === undefined || args === null ? {} : overWire(args)) as InvokeArgs;
      calls.push({ cmd: String(cmd), args: copy });
      const handler = handlers.get(cmd);
      if (!handler) {
        // The same refusals as the real shell's router.
        return Promise.reject(
          cmd.includes('.')
            ? cmd + ' is not available in this build'
            : 'Command ' + cmd + ' not found',
        );
      }
      return Promise.resolve()
        .then(() => handler(copy, shell))
        .then(overWire, (reason: unknown) => Promise.reject(asText(reason)));
    },
    upload(bytes) {
      const url = 'app://localhost/__veltora/bytes/upload-' + String(nextUpload++);
      uploads.set(url, Uint8Array.from(bytes));
      calls.push({ cmd: '(upload)', args: { size: bytes.byteLength } });
      return Promise.resolve(url);
    },
    readBody(url, init) {
      if (init?.signal?.aborted) return Promise.reject(init.signal.reason);
      return readBody(String(url));
    },
    subscribe(event, handler) {
      const id = nextId++;
      subs.set(id, { event: String(event), handler });
      return id;
    },
    unsubscribe(id) {
      subs.delete(id);
    },
  };
  if (options.label !== null) {
    const label = options.label ?? 'main';
    Object.assign(ipc, {
      metadata: Object.freeze({
        currentWindow: Object.freeze({ label }),
        currentWebview: Object.freeze({ label }),
      }),
    });
  }

  // Frozen like the real global, but configurable so unit tests can remove it again.
  Object.defineProperty(window, '__VELTORA_IPC__', {
    value: Object.freeze(ipc),
    configurable: true,
    writable: false,
  });
  Object.defineProperty(window, '__VELTORA_FAKE_SHELL__', { value: shell, configurable: true });
}

/** Removes what `installFakeShell` defined (unit tests share one window per file). */
export function uninstallFakeShell(): void {
  delete window.__VELTORA_IPC__;
  delete window.__VELTORA_FAKE_SHELL__;
}

/** The control object of the installed fake shell. */
export function fakeShell(): FakeShell {
  const shell = window.__VELTORA_FAKE_SHELL__;
  if (!shell) throw new Error('no fake shell installed');
  return shell;
}
