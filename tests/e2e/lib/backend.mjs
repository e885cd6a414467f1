// The local development back end on its port for the tests that talk to the service: started from
// tools/dev-service unless one already answers there, and stopped again only when started here.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { after, before } from 'node:test';
import { join } from 'node:path';
import { repoRoot, sleep } from './harness.mjs';

export const DEV_BACKEND = 'http://localhost:3001';
const serviceDir = join(repoRoot, 'tools/dev-service');

export async function backendAnswers() {
  try {
    // The back end listens on 127.0.0.1; "localhost" may resolve to ::1 first.
    const res = await fetch('http://127.0.0.1:3001/__dev/health', {
      signal: AbortSignal.timeout(2000),
    });
    return res.ok;
  } catch {
    return false;
  }
}

// Answers a handle whose stop() ends the back end if this call started it.
export async function startBackend() {
  if (await backendAnswers()) return { stop: async () => {} };
  const built = spawnSync('npm', ['run', '--silent', 'build'], {
    cwd: serviceDir,
    encoding: 'utf8',
  });
  if (built.status !== 0)
    throw new Error(`building the back end failed:\n${built.stdout}${built.stderr}`);
  const child = spawn(process.execPath, ['dist/src/main.js', '--port', '3001', '--quiet'], {
    cwd: serviceDir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.kill();
    await new Promise((resolve) =>
      child.exitCode !== null ? resolve() : child.once('exit', resolve),
    );
  };
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error(`the back end exited:\n${out}`);
    if (out.includes('listening on')) return { stop };
    await sleep(100);
  }
  await stop();
  throw new Error(`the back end did not start:\n${out}`);
}

// A session of the seeded user in the seeded workspace, minted without the browser, in the form
// the program keeps in its secure store.
export async function mintSession({ clientId = 'e2e-client' } = {}) {
  const res = await fetch(`${DEV_BACKEND}/__dev/tokens`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  if (res.status !== 201)
    throw new Error(`minting a token answered ${res.status}: ${await res.text()}`);
  const minted = await res.json();
  const me = await (
    await fetch(`${DEV_BACKEND}/api/organizations/current`, {
      headers: { Authorization: `Bearer ${minted.access_token}` },
    })
  ).json();
  return {
    access_token: minted.access_token,
    expires_at: minted.expires_at,
    org_id: minted.org_id,
    org_name: me.name,
    user_id: minted.user_id,
    email: me.currentUser?.email ?? '',
    client_id: clientId,
  };
}

// A GET of the service's REST API with the session's token; answers the parsed body.
export async function api(session, path) {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    headers: { Authorization: `Bearer ${session.access_token}` },
  });
  if (!res.ok) throw new Error(`GET ${path} answered ${res.status}`);
  return res.json();
}

// A request of the service's REST API with the session's token (`body` as JSON, or a FormData);
// answers the parsed body, and fails on an error status.
export async function apiSend(session, method, path, body) {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    method,
    headers: {
      Authorization: `Bearer ${session.access_token}`,
      ...(body instanceof FormData ? {} : { 'Content-Type': 'application/json' }),
    },
    body: body instanceof FormData ? body : JSON.stringify(body),
  });
  assert.ok(res.ok, `${method} ${path} answered ${res.status}`);
  return res.json();
}

// A call to the back end's test surface (/__dev): a GET, or a POST of `body`; answers its JSON.
export async function admin(path, body) {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path} answered ${res.status}`);
  return res.json();
}

// A PUT of one task with the session's token (as a test's clean-up puts a task back); answers
// the response.
export function putTask(session, id, body) {
  return fetch(`${DEV_BACKEND}/api/tasks/${id}`, {
    method: 'PUT',
    headers: {
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(body),
  });
}

// Takes `session` out of the keyring the test files share, through a program launched for it.
export async function forgetSession(app, session) {
  const p = await app.launch();
  try {
    await p.invoke('clear_token', { orgId: session.org_id });
    await p.invoke('clear_active_org');
  } finally {
    await app.quit(p);
  }
}

// Removes the back end's switch rules named `name` and lets go of the requests they hold; answers
// how many were held, once the back end has handled them.
export async function releaseSwitch(name) {
  const { released } = await admin('/__dev/switches/release', { name });
  return released;
}

// The sequence number of the last request the back end logged.
export async function lastSeq() {
  const { requests } = await admin('/__dev/requests');
  return requests.length ? requests[requests.length - 1].seq : 0;
}

// Signs the launched program `p` in with `session` through its secure store and reloads main;
// answers once the reloaded page shows the workspace's name. `settings` go into the stored
// preferences the reloaded page starts with.
export async function signInPage(p, session, { settings = {} } = {}) {
  assert.deepEqual(await p.invoke('save_token', { token: session }), { value: null });
  assert.deepEqual(await p.invoke('set_active_org', { orgId: session.org_id }), { value: null });
  // The agent brief counts as just seen, so the page opens on My tasks even when the shared back
  // end's agents finished something lately (the brief would switch to Agents).
  await p.execute(
    `let s = {};
    try { s = JSON.parse(localStorage.getItem('veltora.settings') || '{}') || {}; } catch (_) {}
    localStorage.setItem('veltora.settings',
      JSON.stringify({ ...s, ...arguments[0], lastAgentBriefSeenAt: Date.now() }));`,
    settings,
  );
  // A mark on the old page tells it apart from the reloaded one.
  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor(
    `return !window.__beforeReload && [...document.querySelectorAll('[data-testid=org-name]')]
       .some((e) => e.textContent === ${JSON.stringify(session.org_name)})`,
    { timeout: 20000, what: 'the workspace name in the signed-in main window' },
  );
  return p;
}

// The hooks of a file whose tests start signed in: before the first test the back end is started
// (or the running one used) and a session minted, handed to `keep`; after the last, `cleanUp`
// (session) removes what the file left on the back end, the session's entries are taken out of
// the keyring, which the other files share, and the back end is stopped if this file started it.
export function useSignedInSession(app, keep, { cleanUp = async () => {} } = {}) {
  let backend;
  let session;
  before(async () => {
    backend = await startBackend();
    session = await mintSession();
    keep(session);
  });
  // Whatever fails on the way, the keyring is cleared and the back end stopped: a back end left
  // running keeps the file's process (and so the whole run) from ever ending.
  after(async () => {
    try {
      if (!session) return;
      try {
        await cleanUp(session);
      } finally {
        await forgetSession(app, session);
      }
    } finally {
      await backend?.stop();
    }
  });
}
