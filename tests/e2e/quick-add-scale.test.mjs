// The quick-add window's size on the X display at GDK_SCALE 1 and 2: the project menu grows the
// window by the menu's height plus its pad, and closing the menu (by picking a project, or by
// Escape, which also hides the window) brings it back to its base height of 520 x 150 logical
// pixels, the X window being that size times the scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { eventually, useApp } from './lib/harness.mjs';
import { signInPage, useSignedInSession } from './lib/backend.mjs';
import { visibleWindows, windowSize } from './lib/x11.mjs';

const BASE = { width: 520, height: 150 };
// The add box's room for the project menu: its height plus 12, at most 388 (logical pixels).
const menuRoom = (menuHeight) => Math.min(menuHeight + 12, 388);
const app = useApp('quick-add-scale', {
  ready: (p) => p.switchToLabel('main'),
});
let session;
useSignedInSession(app, (minted) => (session = minted));

// Brings the quick-add window up with the hotkey; answers its X window once it is shown, focused
// and signed in with the workspace's projects offered.
async function showQuickAdd(p) {
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await p.waitFor(
    `const input = document.querySelector('input[placeholder="Add a task, then press Enter"]');
     const picker = document.querySelector('button[aria-label=Project]');
     return document.hasFocus() && input !== null && document.activeElement === input &&
       picker !== null && !picker.disabled;`,
    {
      timeout: 15000,
      what: 'the focused, signed-in quick add with its projects',
    },
  );
  const [id, ...more] = await eventually(
    () => {
      const ids = visibleWindows(p.pid, 'Quick add');
      return ids.length > 0 && ids;
    },
    { what: 'the quick-add window on the display' },
  );
  assert.deepEqual(more, [], 'one quick-add window on the display');
  return id;
}

// Waits until the X window is `logical` times the scale, and the page sees the same logical size.
async function sizedAs(p, id, scale, logical, what) {
  const want = { width: logical.width * scale, height: logical.height * scale };
  let got;
  await eventually(
    () => {
      got = windowSize(id);
      return got.width === want.width && got.height === want.height;
    },
    { what: `${what}: the X window ${want.width} x ${want.height}` },
  ).catch((err) => {
    throw new Error(`${err.message}; it stayed ${got?.width} x ${got?.height}`);
  });
  assert.deepEqual(await p.value('window.inner_size'), want);
  await p.waitFor(`return innerWidth === ${logical.width} && innerHeight === ${logical.height}`, {
    what: `${what}: the page's viewport ${logical.width} x ${logical.height}`,
  });
}

async function openMenu(p) {
  await p.click('button[aria-label=Project]', 'css selector');
  return p.waitFor(
    `const menu = document.querySelector('[data-testid=project-menu]');
     return menu && menu.offsetHeight > 0 ? menu.offsetHeight : null;`,
    { what: 'the open project menu' },
  );
}

for (const scale of [1, 2]) {
  test(`at GDK_SCALE=${scale} the project menu grows the window and closing it restores the base height`, async () => {
    const p = await app.launch({ env: { GDK_SCALE: String(scale) } });
    await signInPage(p, session);
    await p.switchToLabel('quickadd');
    assert.equal(await p.value('window.scale_factor'), scale);
    let id = await showQuickAdd(p);
    await sizedAs(p, id, scale, BASE, 'shown');

    // Open, then closed by picking a project.
    let menuHeight = await openMenu(p);
    const grown = {
      width: BASE.width,
      height: BASE.height + menuRoom(menuHeight),
    };
    await sizedAs(p, id, scale, grown, 'menu open');
    await p.click('[data-testid=project-menu] [role=option]', 'css selector');
    await p.waitFor("return document.querySelector('[data-testid=project-menu]') === null", {
      what: 'the project menu closed',
    });
    await sizedAs(p, id, scale, BASE, 'menu closed by a pick');

    // Open again, then Escape: the menu closes and the window hides; it comes back at the base.
    menuHeight = await openMenu(p);
    await sizedAs(
      p,
      id,
      scale,
      { width: BASE.width, height: BASE.height + menuRoom(menuHeight) },
      'menu open again',
    );
    execFileSync('xdotool', ['key', 'Escape']);
    await eventually(async () => (await p.value('window.is_visible')) === false, {
      what: 'the quick-add window hidden by Escape',
    });
    id = await showQuickAdd(p);
    await sizedAs(p, id, scale, BASE, 'shown again after Escape');
    await p.quit();
  });
}
