// scripts/run leaves nothing behind: when the program it started ends, the development back end it
// started for it ends too (npm runs the back end's node as a grandchild of the script).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { eventually, programPath, repoRoot, useApp } from './lib/harness.mjs';

const app = useApp('run-script');
const serviceDir = resolve(repoRoot, 'tools/dev-service');

async function backendAnswers() {
  try {
    const res = await fetch('http://localhost:3001/.well-known/oauth-authorization-server', {
      signal: AbortSignal.timeout(2000),
    });
    return res.ok;
  } catch {
    return false;
  }
}

// Processes of the development back end: node running its entry point in its folder.
function backendProcesses() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (
        cmdline.some((a) => a.endsWith('dist/src/main.js')) &&
        readlinkSync(`/proc/${pid}/cwd`) === serviceDir
      )
        found.push(Number(pid));
    } catch {
      /* gone meanwhile, or not ours to read */
    }
  }
  return found;
}

function childProgram(parent) {
  try {
    return Number(
      execFileSync('pgrep', ['-P', String(parent), '-x', 'veltora-tasks'])
        .toString()
        .trim(),
    );
  } catch {
    return null;
  }
}

test('the development back end ends with the program that scripts/run started', async (t) => {
  // scripts/run builds build/dev first: only run it where that is the build under test (a no-op).
  if (resolve(programPath()) !== resolve(repoRoot, 'build/dev/veltora-tasks'))
    return t.skip('the program under test is not build/dev');
  if ((await backendAnswers()) || backendProcesses().length)
    return t.skip('a development back end is already running');

  // The program gets this file's data folders; the script keeps the caller's home (npm's cache).
  const { HOME, ...folders } = app.env;
  const run = spawn(join(repoRoot, 'scripts/run'), [], {
    cwd: repoRoot,
    env: { ...process.env, ...folders },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let out = '';
  run.stdout.on('data', (d) => (out += d));
  run.stderr.on('data', (d) => (out += d));
  const exited = new Promise((r) => run.once('exit', (code, signal) => r({ code, signal })));
  t.after(() => {
    for (const pid of [run.pid, ...backendProcesses()]) {
      try {
        process.kill(pid === run.pid ? -pid : pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
  });

  const program = await eventually(() => childProgram(run.pid), {
    timeout: 240000,
    interval: 250,
    what: 'the program started by scripts/run',
  }).catch((err) => {
    throw new Error(`${err.message}\n${out}`);
  });
  await eventually(backendAnswers, { timeout: 60000, what: 'the back end answering' });
  // Another back end took the port meanwhile (a test run beside this one): nothing to check.
  if (out.includes('already running on :3001') || out.includes('EADDRINUSE'))
    return t.skip('port 3001 was taken meanwhile');
  assert.ok(backendProcesses().length > 0, `the back end runs beside the program\n${out}`);

  process.kill(program, 'SIGTERM');
  const end = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 30000))]);
  assert.ok(end, `scripts/run still runs after its program ended\n${out}`);
  assert.deepEqual(backendProcesses(), [], `no back end process is left\n${out}`);
});
