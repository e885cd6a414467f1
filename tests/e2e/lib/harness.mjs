// The harness every end-to-end file uses: a throwaway home and XDG folders, the real program
// launched with automation and WebDriver attached (webdriver.mjs), every launched program quit
// after each test and gone before the next, second copies run to their end, and waits that say
// what they waited for. Commands from a page: `p.invoke(cmd, args)` / `p.value(cmd, args)`;
// windows by label: `p.switchToLabel(label)`.
//
//   const app = useApp('windows');
//   test('…', async () => {
//     const p = await app.launch();
//     await p.switchToLabel('main');
//     assert.deepEqual(await p.invoke('app.version'), { value: '0.3.31' });
//   });
import { after, afterEach } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchProgram } from './webdriver.mjs';

export { sleep };

// The repository's root folder.
export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

// The program under test (scripts/test sets VELTORA_BINARY to the dev build).
export function programPath() {
  const binary = process.env.VELTORA_BINARY;
  if (!binary) throw new Error('VELTORA_BINARY is not set (the path of the built veltora-tasks)');
  return binary;
}

// A helper program built next to the program under test.
export function toolPath(name) {
  return join(dirname(programPath()), name);
}

// Polls `check` (may be async) until it gives a truthy value, which it answers; fails after
// `timeout` ms naming `what` and the last value seen (or the last error thrown).
export async function eventually(
  check,
  { timeout = 10000, interval = 100, what = 'condition' } = {},
) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() >= end) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`${what} not met in ${timeout} ms (last: ${seen})`);
    }
    await sleep(interval);
  }
}

// A fresh home with its own data, configuration and cache folders, removed when the test file's
// process ends. `env` holds HOME and the XDG variables pointing into it.
export function dataFolders(name = 'veltora-e2e') {
  const root = mkdtempSync(join(tmpdir(), `${name}-`));
  const env = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  process.once('exit', () => rmSync(root, { recursive: true, force: true }));
  return { root, env };
}

// The program for one test file, set up at the file's top level. Every launch of the file shares
// one set of data folders (so a second launch sees what the first stored) unless a launch is
// given its own. Programs still running when a test ends are quit then: a program left running
// would take the next launch over as its second instance. A launch with `keep` outlives the test
// (and subtest) that made it, so the cases of a test share it; it is quit when the file ends, or
// by `app.quit`.
//   ready(p): awaited after each launch, e.g. until the tray item is registered.
export function useApp(name, { ready } = {}) {
  const folders = dataFolders(`veltora-${name}-e2e`);
  const running = new Set();
  const kept = new Set();

  const app = {
    folders,
    env: folders.env,

    // Starts the program with automation and a WebDriver session attached.
    async launch({ args = [], env = {}, data = folders, keep = false } = {}) {
      const p = await launchProgram({ binary: programPath(), args, env: { ...data.env, ...env } });
      (keep ? kept : running).add(p);
      if (ready) await ready(p);
      return p;
    },

    // Quits `p` and waits until its processes are gone.
    async quit(p) {
      await p.quit();
      running.delete(p);
      kept.delete(p);
    },

    // Quits the programs of the test that ended; with `kept`, the kept ones too.
    async quitAll({ kept: andKept = false } = {}) {
      for (const p of [...running, ...(andKept ? kept : [])]) await app.quit(p);
    },

    // Runs a copy of the program without automation, as the desktop starts it (a deep link, a
    // second launch), to its end: answers {code, signal, out}. Killed after `timeout` ms.
    runToExit(args = [], { env = {}, data = folders, timeout = 15000 } = {}) {
      return new Promise((resolve) => {
        const child = spawn(programPath(), args, {
          env: { ...process.env, ...data.env, ...env },
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        let out = '';
        child.stdout.on('data', (d) => (out += d));
        child.stderr.on('data', (d) => (out += d));
        const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
        child.once('exit', (code, signal) => {
          clearTimeout(timer);
          resolve({ code, signal, out });
        });
      });
    },
  };

  afterEach(() => app.quitAll());
  after(() => app.quitAll({ kept: true }));
  return app;
}
