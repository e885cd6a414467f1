// Self-update in the real program, clicked through Settings: a loopback HTTPS server of this
// file's own (its throwaway CA trusted by this program only, through the test build's
// VELTORA_TEST_UPDATER settings file, which also carries the throwaway signing key) announces a
// newer version; the signed executable replaces the program's file and the program starts again
// from it. A download whose signature does not match is refused and the file stays as it was. The
// restart keeps the single-instance name: a launch while the new image is still starting hands
// over to it. Each test runs a copy of the program in a folder of its own: the build output is
// never replaced.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { dataFolders, eventually, programPath, repoRoot } from './lib/harness.mjs';
import { launchProgram } from './lib/webdriver.mjs';
import { api, mintSession, signInPage, startBackend } from './lib/backend.mjs';
import {
  makeMinisignKey,
  makeTestCa,
  minisignSign,
  platformKey,
  reattach,
  startUpdateServer,
} from './lib/updates.mjs';

const current = JSON.parse(readFileSync(join(repoRoot, 'config/veltora.json'), 'utf8')).product
  .version;
const [major, minor, patch] = current.split('.').map(Number);
const next = `${major}.${minor}.${patch + 1}`;
const manifestPath = '/desktop/linux/latest.json';
const artifactPath = `/downloads/veltora-tasks-${next}`;
const SIGNATURE_TEXT =
  'This update failed its signature check and was not installed. Please report this.';

const folders = dataFolders('veltora-update-e2e');
const work = join(folders.root, 'update');
const running = [];
let backend;
let session;
let key;
let server;
let settingsFile;

before(async () => {
  backend = await startBackend();
  session = await mintSession();
  const ca = makeTestCa(join(work, 'tls'));
  key = makeMinisignKey(join(work, 'keys'));
  // Sent in pieces with pauses, so the download lasts long enough to watch its progress.
  server = await startUpdateServer(ca, { chunks: 40, pause: 75 });
  settingsFile = join(work, 'updater.json');
  writeFileSync(
    settingsFile,
    JSON.stringify({
      endpoints: [server.origin + manifestPath],
      pubkey: key.settingsValue,
      caFile: ca.caFile,
    }),
  );
});

afterEach(async () => {
  for (const p of running.splice(0).reverse()) await p.quit();
});

after(async () => {
  try {
    // The keyring is shared with the other files: leave it without this session.
    if (session) {
      const p = await launchProgram({ binary: programPath(), env: folders.env });
      try {
        await p.switchToLabel('main');
        await p.invoke('clear_token', { orgId: session.org_id });
        await p.invoke('clear_active_org');
      } finally {
        await p.quit();
      }
    }
  } finally {
    await server?.stop();
    await backend?.stop();
  }
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A copy of the program in a folder of its own; answers its path.
function installCopy(name) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  const exe = join(dir, 'veltora-tasks');
  copyFileSync(programPath(), exe);
  chmodSync(exe, 0o755);
  return exe;
}

// A newer program: this build with a trailer that tells the files apart (the loader ignores it).
function newerProgram() {
  const trailer = Buffer.from(`\nveltora-tasks ${next} ${randomBytes(8).toString('hex')}\n`);
  return Buffer.concat([readFileSync(programPath()), trailer]);
}

function sign(artifact) {
  const file = join(work, 'signing', `veltora-tasks-${next}`);
  mkdirSync(join(work, 'signing'), { recursive: true });
  writeFileSync(file, artifact);
  return minisignSign(key, file, `veltora-tasks ${next}`);
}

// Announces `next` with `artifact` served under `signature`.
function publish(artifact, signature) {
  server.put(artifactPath, artifact);
  server.put(
    manifestPath,
    JSON.stringify({
      version: next,
      notes: 'Faster sync',
      pub_date: new Date().toISOString(),
      platforms: { [platformKey()]: { url: server.origin + artifactPath, signature } },
    }),
    'application/json',
  );
}

const button = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;

// The copy at `exe`, signed in, with Settings open and its update row drawn.
async function openSettings(exe) {
  const p = await launchProgram({
    binary: exe,
    // The page reports any failure as "could not reach the update server" while the browser
    // engine believes it is offline, and GLib's default monitor believes that on a machine
    // without a default route (a CI box, a network namespace): the base monitor assumes the
    // network is there, as it is for this test's loopback server.
    env: {
      ...folders.env,
      VELTORA_TEST_UPDATER: settingsFile,
      GIO_USE_NETWORK_MONITOR: 'base',
    },
  });
  running.push(p);
  await eventually(() => p.log().includes('test settings of VELTORA_TEST_UPDATER'), {
    what: 'the program reading VELTORA_TEST_UPDATER (a test build: VELTORA_TEST_HOOKS=ON)',
  });
  await p.switchToLabel('main');
  await signInPage(p, session);
  await p.click(`//button[normalize-space(.)='Settings' or @aria-label='Settings']`);
  await p.waitFor(`return document.querySelector('[data-view="settings"]') !== null`, {
    what: 'Settings',
  });
  // The row is drawn once the shell has said that it can update itself, which comes later.
  await p.waitFor(`return document.querySelector('[data-testid="update-row"] button') !== null`, {
    what: 'the update row',
  });
  return p;
}

const statusLine = `const s = document.querySelector('[data-testid="update-row"] [role="status"]');`;

async function statusShows(p, text, timeout = 30000) {
  try {
    return await p.waitFor(
      `${statusLine} return s !== null && s.textContent === ${JSON.stringify(text)};`,
      {
        timeout,
        what: `the update row reading "${text}"`,
      },
    );
  } catch (err) {
    const shown = await p
      .execute(`${statusLine} return s && s.textContent;`)
      .catch((e) => e.message);
    throw new Error(
      `${err.message}; it reads ${JSON.stringify(shown)}\n--- program log ---\n${p.log()}`,
    );
  }
}

// How a child process ended, for failure messages.
const howEnded = ({ code, signal }) => (signal ? `killed by ${signal}` : `exit code ${code}`);

// `eventually` while `p`'s program runs: when the program ends first, fails at once saying how it
// ended, with its log.
async function whileRunning(p, check, options) {
  let settled = false;
  const ended = p.exited.then((how) => {
    if (!settled) {
      throw new Error(`${options.what}: the program ended (${howEnded(how)})`);
    }
  });
  try {
    return await Promise.race([eventually(check, options), ended]);
  } catch (err) {
    throw new Error(`${err.message}\n--- program log ---\n${p.log()}`);
  } finally {
    settled = true;
  }
}

// Runs the program without automation, as the desktop starts it, to its end: answers
// {code, signal, out}; killed after `timeout` ms.
function runToExit(args, timeout = 20000) {
  return new Promise((resolve) => {
    const child = spawn(programPath(), args, {
      env: { ...process.env, ...folders.env },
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
}

// Makes the restarted program's window `label` current once WebDriver can reach it: the new
// session may exist before the program's windows have come back.
async function switchWhenBack(p, label) {
  await eventually(async () => (await p.switchToLabel(label), true), {
    timeout: 30000,
    what: `the restarted program's ${label} window within reach of WebDriver`,
  });
}

async function checkAndInstall(p) {
  await p.click(button('Check for updates'));
  await statusShows(p, `Version ${next} is available.`);
  await p.click(button('Install and restart'));
}

test('a download whose signature does not match is refused and the program file stays byte for byte', async () => {
  const exe = installCopy('tampered');
  const original = sha256(readFileSync(exe));
  const artifact = newerProgram();
  const signature = sign(artifact);
  const tampered = Buffer.from(artifact);
  tampered[tampered.length - 2] ^= 0x01;
  publish(tampered, signature);

  const p = await openSettings(exe);
  const asked = server.requests.length;
  await checkAndInstall(p);
  await statusShows(p, SIGNATURE_TEXT);
  await p.waitFor(
    `const b = [...document.querySelectorAll('[data-testid="update-row"] button')];
     return b.length === 1 && b[0].textContent === 'Try again' && !b[0].disabled;`,
    { what: 'the "Try again" button' },
  );
  assert.deepEqual(server.requests.slice(asked), [manifestPath, artifactPath]);

  // Nothing was replaced or left behind, and the program runs on from its own file.
  assert.equal(sha256(readFileSync(exe)), original);
  assert.deepEqual(readdirSync(join(work, 'tampered')), ['veltora-tasks']);
  assert.equal(readlinkSync(`/proc/${p.pid}/exe`), exe);
  assert.deepEqual(await p.invoke('app.version'), { value: current });
});

test('Settings installs the signed update; the program starts again from the replaced file', async () => {
  const exe = installCopy('signed');
  const artifact = newerProgram();
  publish(artifact, sign(artifact));

  const p = await openSettings(exe);
  const pid = p.pid;
  await checkAndInstall(p);
  // The shell's progress events reach the row: a percentage with its bar, the button disabled.
  const progress = await p.waitFor(
    `${statusLine}
     const bar = document.querySelector('[data-testid="update-row"] [role="progressbar"]');
     const b = document.querySelector('[data-testid="update-row"] button');
     return s && bar && b && b.disabled && b.textContent === 'Checking...'
       && s.textContent.startsWith(${JSON.stringify(`Downloading version ${next}, `)})
       ? { text: s.textContent, value: Number(bar.getAttribute('aria-valuenow')) } : null;`,
    { timeout: 30000, interval: 50, what: 'the download progress' },
  );
  assert.equal(progress.text, `Downloading version ${next}, ${progress.value}%`);

  // The file now holds the signed bytes, and the process runs from it again: until the restart
  // the kernel reports the old, unlinked file as "(deleted)".
  await eventually(
    () => statSync(exe).size === artifact.length && sha256(readFileSync(exe)) === sha256(artifact),
    { timeout: 60000, what: 'the program file replaced by the update' },
  );
  await whileRunning(p, () => readlinkSync(`/proc/${pid}/exe`) === exe, {
    timeout: 30000,
    what: 'the program running from the replaced file',
  });
  assert.equal(p.program.exitCode, null, 'the program restarted in place, it did not exit');
  assert.deepEqual(readdirSync(join(work, 'signed')), ['veltora-tasks']);

  // The restarted program shows its signed-in page again and answers.
  const again = await reattach(p);
  running.push(again);
  await switchWhenBack(again, 'main');
  await again.waitFor(
    `return [...document.querySelectorAll('[data-testid=org-name]')]
       .some((e) => e.textContent === ${JSON.stringify(session.org_name)})`,
    { timeout: 30000, what: 'the workspace name in the restarted main window' },
  );
  assert.deepEqual(await again.invoke('app.version'), { value: current });
  assert.equal(readlinkSync(`/proc/${again.pid}/exe`), exe);
});

test('a launch while the restarted program is still starting hands its link over to it', async () => {
  const { data: projects } = await api(session, '/api/projects');
  const project =
    projects.find((pr) => !['COMPLETED', 'CANCELLED'].includes(pr.status)) ?? projects[0];
  const exe = installCopy('gap');
  // The update is a script that waits for this test's word before it starts the program: the
  // restart's exec has happened, the new image has not claimed the single-instance name yet. A
  // slow start under load leaves the same gap, only shorter and at no predictable moment.
  const real = installCopy('gap-program');
  const signals = join(work, 'gap-signals');
  mkdirSync(signals, { recursive: true });
  const waiting = join(signals, 'waiting');
  const go = join(signals, 'go');
  const artifact = Buffer.from(
    `#!/bin/sh\n: > '${waiting}'\nwhile [ ! -e '${go}' ]; do sleep 0.05; done\nexec '${real}' "$@"\n`,
  );
  publish(artifact, sign(artifact));

  const p = await openSettings(exe);
  const pid = p.pid;
  try {
    await checkAndInstall(p);
    await whileRunning(p, () => existsSync(waiting), {
      timeout: 60000,
      what: 'the restart running the update',
    });

    const link = `veltora-tasks://project/${project.id}`;
    const second = await runToExit([link]);
    assert.equal(
      second.code,
      0,
      `the launch in the restart's gap did not hand over (${howEnded(second)}; killed means it ` +
        `ran on as the instance):\n${second.out}`,
    );
  } finally {
    writeFileSync(go, '');
  }

  // The restarted program runs on and got the link: it opens that project.
  await whileRunning(p, () => readlinkSync(`/proc/${pid}/exe`) === real, {
    timeout: 30000,
    what: 'the restarted program running',
  });
  const again = await reattach(p);
  running.push(again);
  await switchWhenBack(again, 'main');
  const heading = () =>
    again.execute(`return document.querySelector('main h1')?.textContent ?? null`);
  await whileRunning(p, async () => (await heading()) === project.name, {
    timeout: 30000,
    what: `the restarted program showing ${project.name}`,
  });
  assert.equal(p.program.exitCode, null, `the restarted program ended: ${p.log()}`);
  const kept = p
    .log()
    .split('\n')
    .filter((l) =>
      l.startsWith('[veltora-tasks] kept the single-instance name through the restart'),
    );
  assert.equal(kept.length, 1, p.log());
});
