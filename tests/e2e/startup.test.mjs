// Start at login in the real program: the Settings screen's switch and the page's command write
// the XDG autostart entry into the user's configuration folder and remove it again, and the
// state the page reads back is the one the system holds (also after a restart).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, programPath, repoRoot, useApp } from './lib/harness.mjs';
import { mintSession, signInPage, startBackend } from './lib/backend.mjs';

const identifier = JSON.parse(readFileSync(join(repoRoot, 'config/veltora.json'), 'utf8')).product
  .identifier;
const app = useApp('startup', { ready: (p) => p.switchToLabel('main') });
const entry = join(app.env.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);

const state = (enabled) => ({ enabled, locked: false, mechanism: 'login-item' });
const toggle = `//button[@role='switch' and @aria-label='Launch at startup']`;

async function openSettings(session) {
  const p = await app.launch();
  await signInPage(p, session);
  await p.click(`//button[normalize-space(.)='Settings' or @aria-label='Settings']`);
  await p.waitFor(`return document.querySelector('[data-view="settings"]') !== null`, {
    what: 'Settings',
  });
  return p;
}

// The switch's shown state once it is not busy.
function switchShows(p, checked) {
  return p.waitFor(
    `const s = document.evaluate(${JSON.stringify(toggle)}, document, null, 9, null).singleNodeValue;
     return s !== null && !s.disabled && s.getAttribute('aria-checked') === ${JSON.stringify(String(checked))};`,
    { timeout: 15000, what: `the start-at-login switch ${checked ? 'on' : 'off'}` },
  );
}

test('the Settings switch turns start at login on and off and shows the state read back', async () => {
  const backend = await startBackend();
  const session = await mintSession();
  try {
    let p = await openSettings(session);
    await switchShows(p, false);
    await p.click(toggle);
    await switchShows(p, true);
    await eventually(() => existsSync(entry), { what: 'the autostart entry written' });
    assert.deepEqual(await p.value('get_startup_state'), state(true));

    // A new process shows what the system holds.
    await app.quit(p);
    p = await openSettings(session);
    await switchShows(p, true);
    await p.click(toggle);
    await switchShows(p, false);
    await eventually(() => !existsSync(entry), { what: 'the autostart entry removed' });
    assert.deepEqual(await p.value('get_startup_state'), state(false));
    // The keyring is shared with the other files: leave it without this session.
    await p.invoke('clear_token', { orgId: session.org_id });
    await p.invoke('clear_active_org');
    await app.quit(p);
  } finally {
    await backend.stop();
  }
});

test('turning start at login on writes the autostart entry, off removes it', async () => {
  let p = await app.launch();
  assert.deepEqual(await p.value('get_startup_state'), state(false));
  assert.equal(existsSync(entry), false);

  assert.deepEqual(await p.value('set_startup_enabled', { enabled: true }), state(true));
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]$/m);
  assert.match(text, /^Type=Application$/m);
  const exec = text.split('\n').find((line) => line.startsWith('Exec='));
  assert.ok(exec?.includes(realpathSync(programPath())), text);

  // A new process reads the state from the entry, not from memory.
  await app.quit(p);
  p = await app.launch();
  assert.deepEqual(await p.value('get_startup_state'), state(true));

  // Turning it on twice keeps one entry; off removes it, and off again is no error.
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: true }), state(true));
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: false }), state(false));
  assert.equal(existsSync(entry), false);
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: false }), state(false));
  assert.deepEqual(await p.value('get_startup_state'), state(false));
  await app.quit(p);
});

test('an entry the user switched off in the desktop settings reads as off', async () => {
  const p = await app.launch();
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: true }), state(true));
  const switchedOff = readFileSync(entry, 'utf8').replace(
    'X-GNOME-Autostart-enabled=true',
    'X-GNOME-Autostart-enabled=false',
  );
  writeFileSync(entry, switchedOff);
  assert.deepEqual(await p.value('get_startup_state'), state(false));
  // Turning it on from the page writes it enabled again.
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: true }), state(true));
  assert.match(readFileSync(entry, 'utf8'), /^X-GNOME-Autostart-enabled=true$/m);
  assert.deepEqual(await p.value('set_startup_enabled', { enabled: false }), state(false));
  await app.quit(p);
});
