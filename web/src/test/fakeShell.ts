// A stand-in for the desktop shell's side of the command channel, for unit tests (jsdom) and for
// end-to-end tests, where Playwright injects it before the page's scripts with
// `page.addInitScript(installFakeShell, options)`. Playwright sends the function as source text,
// so `installFakeShell` must stay self-contained: no imports at run time, no outside helpers,
// options that survive JSON. Behaviour a test needs beyond the options is set from inside the
// page through `window.__VELTORA_FAKE_SHELL__`.

import type { InvokeArgs, ShellEvent, ShellIpc } from '../shell/core';

/** How the fake answers a command: a JSON result or the one rejection text. */
export type FakeAnswer = { result: unknown } | { error: string };

/** A command handler set from inside the page; a thrown text (or Error) becomes the rejection. */
export type FakeHandler = (args: InvokeArgs, shell: FakeShell) => unknown;

export interface FakeShellOptions {
  /** The window label in the page's metadata; null leaves the metadata out entirely. */
  label?: string | null;
  /** Answers that replace or add to the built-in commands. */
  answers?: Record<string, FakeAnswer>;
  version?: string;
  innerSize?: { width: number; height: number };
  scaleFactor?: number;
  maximized?: boolean;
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
  closeRequests: number;
  dragStarts: number;
}

export interface FakeShell {
  /** Every invoke in order, with a copy of its arguments. */
  readonly calls: FakeShellCall[];
  readonly window: FakeWindowState;
  /** The calls of one command. */
  callsOf(cmd: string): FakeShellCall[];
  /** Replaces how a command is answered. */
  answer(cmd: string, answer: FakeAnswer | FakeHandler): void;
  /** Delivers an event to the page's subscribed handlers, the way the shell does. */
  emit(event: string, payload?: unknown): void;
  /** Events the page has announced with "event.listen" and not yet withdrawn (with repeats). */
  listening(): string[];
  /** Handlers currently registered through `subscribe`, per event name. */
  subscriberCount(event: string): number;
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
    closeRequests: 0,
    dragStarts: 0,
  };

  // Answers cross the channel as JSON, raw bytes as an ArrayBuffer.
  const overWire = (value: unknown): unknown => {
    if (value instanceof ArrayBuffer) return value.slice(0);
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
  const eventName = (cmd: string, args: InvokeArgs): string => {
    const name = args.event;
    if (typeof name !== 'string') throw cmd + ': the argument `event` must be a string';
    return name;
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

  const handlers = new Map<string, FakeHandler>([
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
        win.closeRequests += 1;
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
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd, answer) => {
      handlers.set(cmd, typeof answer === 'function' ? answer : fromAnswer(answer));
    },
    emit: (event, payload) => deliver(event, payload ?? null),
    listening: () => listened.slice(),
    subscriberCount: (event) => Array.from(subs.values()).filter((s) => s.event === event).length,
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
