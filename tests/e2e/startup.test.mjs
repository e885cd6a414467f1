// Start at login in the real program: the page's command writes the XDG autostart entry into the
// user's configuration folder, removes it again, and the state the page reads back is the one
// the system holds (also after a restart).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { programPath, repoRoot, useApp } from './lib/harness.mjs';

const identifier = JSON.parse(readFileSync(join(repoRoot, 'config/veltora.json'), 'utf8')).product.identifier;
const app = useApp('startup', { ready: (p) => p.switchToLabel('main') });
const entry = join(app.env.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);

const state = (enabled) => ({ enabled, locked: false, mechanism: 'login-item' });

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
