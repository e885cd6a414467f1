// Shared by the benchmark scripts: runs the bare WebKitGTK program (bare_webkit.cpp) for one
// floor figure and prints every figure in one shape: program, floor, ratio.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The value at the `p`th percentile of `values` (nearest rank).
export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// Whether something on 127.0.0.1 accepts connections on `port`.
export function portTaken(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// A throwaway home with its own data, configuration and cache folders for one launch of the
// program: `root` to remove afterwards, `env` with HOME and the XDG variables pointing into it.
export function programFolders(name) {
  const root = mkdtempSync(join(tmpdir(), `${name}-`));
  const env = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
  };
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  return { root, env };
}

export function barePath(build) {
  return join(build, 'bench', 'bench_bare_webkit');
}

// Runs a benchmark program with `args` until it prints its figure (a number) and exits with 0; a
// run that prints nothing (it failed, or was killed after `timeoutMs`) is an error, not a figure
// of 0.
// `stderr` is where the program's own error output goes.
export function programFigure(path, args, { timeoutMs = 120_000, stderr = 'ignore' } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, args, { stdio: ['ignore', 'pipe', stderr] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (d) => (out += d));
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      const text = out.trim();
      const n = Number(text);
      if (code === 0 && text !== '' && Number.isFinite(n)) resolve(n);
      else
        reject(
          new Error(
            `${path} ${args.join(' ')} exited ${signal ?? code} and printed ${JSON.stringify(out)}`,
          ),
        );
    });
  });
}

// Runs the bare program with `args` until it prints its figure.
export function bareFigure(build, args, timeoutMs = 120_000) {
  return programFigure(barePath(build), args, { timeoutMs });
}

// One line per figure. `goal` is the ratio the figure should stay under (optional).
export function figure(name, program, floor, unit, goal) {
  const ratio = program / floor;
  const g = goal ? ` (goal <= ${goal.toFixed(2)})` : '';
  const fmt = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(2));
  console.log(
    `${name}: program ${fmt(program)} ${unit}, floor ${fmt(floor)} ${unit}, ratio ${ratio.toFixed(2)}${g}`,
  );
}

// A process and all its descendants.
export function tree(root) {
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
  const all = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    all.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return all;
}

// Proportional set size: shared pages are counted once across the tree.
export function pssMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kib += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}
