// A small W3C WebDriver client for driving the real program through WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    /* not JSON */
  }
  if (!res.ok) {
    const v = json?.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${v.error ?? res.status} ${v.message ?? text}`);
  }
  return json?.value;
}

async function waitForPort(port, { timeout = 15000, isAlive = () => true } = {}) {
  const { connect } = await import('node:net');
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (!isAlive()) return false;
    const ok = await new Promise((resolve) => {
      const s = connect(port, '127.0.0.1');
      s.once('connect', () => {
        s.destroy();
        resolve(true);
      });
      s.once('error', () => resolve(false));
    });
    if (ok) return true;
    await sleep(100);
  }
  return false;
}

// Starts the program with automation allowed, then WebKitWebDriver attached to it, and opens a
// session. The program is our child, so tests see its exit code and standard error.
export async function launchProgram({
  binary = process.env.VELTORA_BINARY,
  args = [],
  env = {},
} = {}) {
  if (!binary) throw new Error('VELTORA_BINARY is not set');
  const inspectorPort = await freePort();
  const program = spawn(binary, ['--automation', ...args], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let programLog = '';
  program.stdout.on('data', (d) => (programLog += d));
  program.stderr.on('data', (d) => (programLog += d));
  const exited = new Promise((resolve) =>
    program.once('exit', (code, signal) => resolve({ code, signal })),
  );
  if (!(await waitForPort(inspectorPort, { isAlive: () => program.exitCode === null }))) {
    program.kill('SIGKILL');
    await exited;
    throw new Error(`the program did not start its automation endpoint:\n${programLog}`);
  }

  const port = await freePort();
  const driver = spawn(
    'WebKitWebDriver',
    [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  // Neither process outlives a failed start: a program left behind would take the next launch
  // over as its second instance.
  const fail = async (msg) => {
    await Promise.all([ended(driver, 0), ended(program, 0)]);
    throw new Error(`${msg}\n${driverLog}\n${programLog}`);
  };
  if (!(await waitForPort(port))) await fail('WebKitWebDriver did not start');
  let session;
  try {
    session = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { targetAddress: '127.0.0.1', targetPort: inspectorPort },
        },
      },
    });
  } catch (err) {
    await fail(err.message);
  }
  const p = new Program(base, session.sessionId, driver, program, exited, () => programLog);
  p.targetPort = inspectorPort;
  return p;
}

// The key under which WebDriver answers an element reference.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class Program {
  constructor(base, id, driver, program, exited, log) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.program = program;
    this.exited = exited; // resolves to {code, signal}
    this.log = log; // the program's standard output and error so far
  }

  // Opens a new session on the running program: the driver ends its session for good when a
  // page's web process ends. The new session starts without a current window.
  async reattach() {
    await this.cmd('DELETE', '').catch(() => {});
    const session = await request(this.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { targetAddress: '127.0.0.1', targetPort: this.targetPort },
        },
      },
    });
    this.id = session.sessionId;
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  async handles() {
    return this.cmd('GET', '/window/handles');
  }

  async switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  // Runs a script in the current window; `script` is a function body that may use `arguments`.
  async execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Runs an async function body; its returned promise's value is the answer, a rejection comes
  // back as {error: text}.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async (...args) => { ${body} })(...args).then(
        (value) => done({ value: value === undefined ? null : value }),
        (err) => done({ error: typeof err === 'string' ? err : String(err && err.message || err) }));`;
    return this.cmd('POST', '/execute/async', { script, args });
  }

  // Finds one element of the current window by XPath (or by `using`, e.g. 'css selector') and
  // answers its reference; a miss names the selector and shows the page's text.
  async element(selector, using = 'xpath') {
    try {
      const found = await this.cmd('POST', '/element', { using, value: selector });
      return found[ELEMENT];
    } catch (err) {
      const screen = await this.execute('return document.body.innerText').catch(() => '?');
      throw new Error(`${err.message} (${selector})\nscreen:\n${screen}`);
    }
  }

  // Clicks the element `element` finds.
  async click(selector, using = 'xpath') {
    await this.cmd('POST', `/element/${await this.element(selector, using)}/click`, {});
  }

  // Types `text` into the element `element` finds (WebDriver key codes allowed).
  async type(selector, text, using = 'xpath') {
    await this.cmd('POST', `/element/${await this.element(selector, using)}/value`, { text });
  }

  // Finds the window whose page reports `label` and makes it current.
  async switchToLabel(label) {
    for (let attempt = 0; attempt < 100; attempt++) {
      for (const h of await this.handles()) {
        await this.switchTo(h);
        const l = await this.execute(
          'return window.__VELTORA_IPC__ ? window.__VELTORA_IPC__.metadata.currentWindow.label : null',
        ).catch(() => null);
        if (l === label) return h;
      }
      await sleep(100);
    }
    throw new Error(`no window with the label ${label}`);
  }

  // Runs `command` from the current window's page as the page itself would; answers
  // {value} or, when the command is refused, {error: text}.
  invoke(command, args = {}) {
    return this.run('return window.__VELTORA_IPC__.invoke(args[0], args[1])', command, args);
  }

  // Like invoke, for commands expected to succeed: answers the value, throws the refusal.
  async value(command, args = {}) {
    const r = await this.invoke(command, args);
    if ('error' in r) throw new Error(`${command}: ${r.error}`);
    return r.value;
  }

  // Polls the function body `fnBody` in the current window until it answers a truthy value.
  async waitFor(fnBody, { timeout = 10000, interval = 100, what } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await this.execute(fnBody).catch((e) => e);
      if (last && !(last instanceof Error)) return last;
      await sleep(interval);
    }
    const seen = last instanceof Error ? last.message : JSON.stringify(last);
    throw new Error(
      `${what ?? `page condition ${fnBody}`} not met in ${timeout} ms (last: ${seen})`,
    );
  }

  get pid() {
    return this.program.pid;
  }

  // Resolves with the program's exit {code, signal}; fails when it still runs after `timeout`.
  async exitWithin(timeout = 20000) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`the program still runs after ${timeout} ms\n${this.log()}`)),
        timeout,
      );
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  // Ends the session, the driver and the program; resolves once both processes are gone (a
  // program that ignores the polite signal is killed).
  quit() {
    this.quitting ??= this.#quit();
    return this.quitting;
  }

  async #quit() {
    try {
      await this.cmd('DELETE', '');
    } catch {
      /* the program may already be gone */
    }
    await ended(this.driver);
    await ended(this.program);
  }
}

// A child that could not be started has no id and nothing to wait for.
const running = (child) =>
  child.pid !== undefined && child.exitCode === null && child.signalCode === null;

// Asks `child` to end, kills it when it has not after `grace` ms (at once for 0), and waits for
// its exit.
async function ended(child, grace = 10000) {
  if (!running(child)) return;
  const exit = new Promise((resolve) => child.once('exit', resolve));
  child.kill(grace > 0 ? 'SIGTERM' : 'SIGKILL');
  const timer = setTimeout(() => running(child) && child.kill('SIGKILL'), grace);
  await exit;
  clearTimeout(timer);
}
