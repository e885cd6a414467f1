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
export async function launchProgram({ binary = process.env.VELTORA_BINARY, args = [], env = {} } = {}) {
  if (!binary) throw new Error('VELTORA_BINARY is not set');
  const inspectorPort = await freePort();
  const program = spawn(binary, ['--automation', ...args], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let programLog = '';
  program.stdout.on('data', (d) => (programLog += d));
  program.stderr.on('data', (d) => (programLog += d));
  const exited = new Promise((resolve) => program.once('exit', (code, signal) => resolve({ code, signal })));
  if (!(await waitForPort(inspectorPort, { isAlive: () => program.exitCode === null }))) {
    program.kill('SIGKILL');
    throw new Error(`the program did not start its automation endpoint:\n${programLog}`);
  }

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  const fail = (msg) => {
    driver.kill('SIGKILL');
    program.kill('SIGKILL');
    throw new Error(`${msg}\n${driverLog}\n${programLog}`);
  };
  if (!(await waitForPort(port))) fail('WebKitWebDriver did not start');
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
    fail(err.message);
  }
  return new Program(base, session.sessionId, driver, program, exited, () => programLog);
}

export class Program {
  constructor(base, id, driver, program, exited, log) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.program = program;
    this.exited = exited; // resolves to {code, signal}
    this.log = log; // the program's standard output and error so far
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

  async waitFor(fnBody, { timeout = 10000, interval = 100 } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await this.execute(fnBody).catch((e) => e);
      if (last && !(last instanceof Error)) return last;
      await sleep(interval);
    }
    throw new Error(`condition not met: ${fnBody} (last: ${last})`);
  }

  async quit() {
    if (this.closed) return;
    this.closed = true;
    try {
      await this.cmd('DELETE', '');
    } catch {
      /* the program may already be gone */
    }
    const ended = (child) =>
      new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    this.driver.kill();
    await ended(this.driver);
    if (this.program.exitCode === null && this.program.signalCode === null) this.program.kill();
    await ended(this.program);
  }
}
