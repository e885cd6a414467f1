// The task detail pane of the real program against the development back end: a file chosen
// through the attachments' file input reaches the service byte for byte, the page's own byte
// download gives the same bytes back, an image attachment opens full size in the viewer (the
// window's own title bar still works above it, and Escape gives the focus back), a PDF
// shows in the viewer's frame (the engine's own PDF viewer draws it), an image on the desktop's
// clipboard pasted into the attachments with Ctrl+V is uploaded as it was, and a user's click on the Source link opens the page in the desktop's browser while scripts still
// cannot open web pages. A detail opened while the service drops its requests says which lists
// could not be loaded instead of calling them empty, and the due date field driven with real keys
// in the engine sends only whole dates the service takes and draws nothing over "No date".
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import {
  DEV_BACKEND,
  admin,
  api,
  apiSend,
  lastSeq,
  signInPage,
  useSignedInSession,
} from './lib/backend.mjs';
import { installStandInBrowser, standInBrowserSteps } from './lib/standInBrowser.mjs';
import { ELEMENT } from './lib/webdriver.mjs';
import { decodePng, encodePng } from './lib/png.mjs';
import { mainGeometry, ownClipboard, screenPixels, screenPoint, xdo } from './lib/x11.mjs';
import { changesOf, openListedTask } from './lib/taskList.mjs';
import { localYmd } from './lib/dates.mjs';

// A 1x1 PNG, enough for the page to decode an image.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
// A one-page PDF that is one red square: a viewer that draws it turns its frame red.
function redPdf() {
  const content = '1 0 0 rg 0 0 200 200 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  pdf += offsets.map((at) => `${String(at).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// The share of pure red pixels in a PNG screenshot.
function redShare(png) {
  const { width, height, rgba } = decodePng(png);
  let red = 0;
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i] > 230 && rgba[i + 1] < 30 && rgba[i + 2] < 30) red++;
  }
  return red / (width * height);
}

const app = useApp('task-detail', { ready: (p) => p.switchToLabel('main') });
const files = mkdtempSync(join(tmpdir(), 'veltora-task-detail-files-'));
process.once('exit', () => rmSync(files, { recursive: true, force: true }));
const browserLog = join(app.folders.root, 'stand-in-browser.log');
let session;
// Attachments this file added, removed again at the end: the back end may be shared.
const added = [];
// Tasks this file created (with their subtasks, comments and files), deleted at the end.
const createdTasks = [];

// The pages the stand-in was asked to open, without the query it adds.
function opened() {
  return standInBrowserSteps(browserLog)
    .filter((entry) => entry.event === 'open')
    .map((entry) => {
      const url = new URL(entry.url);
      url.searchParams.delete('auto');
      return url.href;
    });
}

// The desktop's handler of web links is a stand-in that logs what it was asked to open.
before(() => installStandInBrowser(app.env, browserLog));
useSignedInSession(app, (minted) => (session = minted), {
  cleanUp: async (minted) => {
    for (const id of createdTasks) {
      await fetch(`${DEV_BACKEND}/api/tasks/${id}`, {
        method: 'DELETE',
        headers: { Authorization: `Bearer ${minted.access_token}` },
      }).catch(() => {});
    }
    for (const { taskId, id } of added) {
      await fetch(`${DEV_BACKEND}/api/tasks/${taskId}/attachments/${id}`, {
        method: 'DELETE',
        headers: { Authorization: `Bearer ${minted.access_token}` },
      }).catch(() => {});
    }
  },
});

async function signedIn() {
  const p = await app.launch();
  await signInPage(p, session);
  return p;
}

const literal = (text) => JSON.stringify(text);

// Chooses `path` in the attachments' file input as a user picking it in the chooser would, then
// waits until the service lists a file of that name on the task; answers its record.
async function attach(p, task, path, fileName) {
  const input = await p.element(`//*[@data-testid='attachments']//input[@type='file']`);
  await p.cmd('POST', `/element/${input}/value`, { text: path });
  await p.waitFor(
    `return [...document.querySelectorAll('[data-testid=attachments] li')]
       .some((li) => li.textContent.includes(${literal(fileName)}))`,
    { timeout: 15000, what: `${fileName} in the attachments list` },
  );
  const list = await api(session, `/api/tasks/${task.id}/attachments`);
  const record = list.find((a) => a.fileName === fileName);
  assert.ok(record, `the service lists ${fileName}: ${JSON.stringify(list)}`);
  added.push({ taskId: task.id, id: record.id });
  return record;
}

// What the page holds at the middle of each window button and at the top of the bar.
const TITLE_BAR_HITS = `const bar = document.querySelector('header.titlebar');
  const hits = {};
  for (const b of bar.querySelectorAll('button')) {
    const r = b.getBoundingClientRect();
    hits[b.getAttribute('aria-label')] = b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  }
  const r = bar.getBoundingClientRect();
  hits.drag = document.elementFromPoint(r.x + r.width / 2, r.y + 3)?.hasAttribute('data-veltora-drag-region') ?? false;
  return hits;`;

async function serviceBytes(task, record) {
  const res = await fetch(`${DEV_BACKEND}/api/tasks/${task.id}/attachments/${record.id}/download`, {
    headers: { Authorization: `Bearer ${session.access_token}` },
  });
  assert.equal(res.status, 200);
  return Buffer.from(await res.arrayBuffer());
}

test('a chosen file reaches the service byte for byte and comes back the same through fetch_bytes', async () => {
  const p = await signedIn();
  const task = await openListedTask(p, session);
  // Every byte value, then random bytes: a text or line-ending conversion anywhere shows.
  const bytes = Buffer.concat([Buffer.from([...Array(256).keys()]), randomBytes(64 * 1024)]);
  const fileName = `capture-${Date.now()}.bin`;
  const path = join(files, fileName);
  writeFileSync(path, bytes);

  const record = await attach(p, task, path, fileName);
  assert.equal(record.size ?? bytes.length, bytes.length);
  assert.ok((await serviceBytes(task, record)).equals(bytes), 'the service holds the bytes chosen');

  // The download the page itself makes for the viewer and the thumbnails.
  const back = await p.run(
    `const answer = await window.__VELTORA_IPC__.invoke('fetch_bytes', {
       url: args[0], authorization: args[1] });
     const view = answer instanceof ArrayBuffer ? new Uint8Array(answer)
       : answer instanceof Uint8Array ? answer : Uint8Array.from(answer);
     let text = '';
     for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode(...view.subarray(i, i + 0x8000));
     return btoa(text);`,
    `${DEV_BACKEND}/api/tasks/${task.id}/attachments/${record.id}/download`,
    `Bearer ${session.access_token}`,
  );
  assert.ok(!('error' in back), back.error);
  assert.ok(
    Buffer.from(back.value, 'base64').equals(bytes),
    'fetch_bytes gives the same bytes back',
  );
  await p.quit();
});

test('an image attachment opens full size in the viewer', async () => {
  const p = await signedIn();
  const task = await openListedTask(p, session);
  const fileName = `screenshot-${Date.now()}.png`;
  const path = join(files, fileName);
  writeFileSync(path, PNG);
  const record = await attach(p, task, path, fileName);
  assert.ok((await serviceBytes(task, record)).equals(PNG));
  assert.equal(record.mimeType, 'image/png');

  // The thumbnail's bytes come through fetch_bytes; the viewer shows them as a local image.
  await p.click(`//button[@aria-label=${literal(`View ${fileName} full size`)}]`);
  const shown = await p.waitFor(
    `const box = document.querySelector('[role=dialog][aria-label=${literal(fileName)}]');
     const img = box && box.querySelector('img');
     return img && img.complete && img.naturalWidth > 0 ? img.src : null;`,
    { timeout: 10000, what: `the viewer showing ${fileName}` },
  );
  assert.match(shown, /^(blob|data):/);

  // The title bar stays above the viewer: the pointer reaches its buttons and its drag region.
  assert.deepEqual(await p.execute(TITLE_BAR_HITS), {
    Minimize: true,
    Maximize: true,
    Close: true,
    drag: true,
  });
  // A real press on the bar moves the window.
  const start = mainGeometry(p);
  const from = await screenPoint(p, `return document.querySelector('header.titlebar');`, {
    dy: 6,
  });
  xdo('mousemove', from.x, from.y);
  await sleep(150);
  xdo('mousedown', 1);
  await sleep(300);
  for (let i = 1; i <= 6; i++) {
    xdo('mousemove', from.x + 20 * i, from.y + 15 * i);
    await sleep(40);
  }
  await sleep(200);
  xdo('mouseup', 1);
  await eventually(
    () => {
      const g = mainGeometry(p);
      return g.x === start.x + 120 && g.y === start.y + 90;
    },
    { what: `main moved by (120, 90) from ${JSON.stringify(start)}` },
  );
  // A real click on Minimize minimizes the window and leaves the viewer open.
  const minimize = await screenPoint(
    p,
    `return document.querySelector('header.titlebar button[aria-label="Minimize"]');`,
  );
  xdo('mousemove', minimize.x, minimize.y);
  await sleep(100);
  xdo('click', 1);
  await eventually(async () => (await p.value('window.is_minimized')) === true, {
    what: 'main minimized',
  });
  assert.ok(await p.execute(`return document.querySelector('[role=dialog]') !== null`));
  await p.value('show_main_window');
  await eventually(async () => (await p.value('window.is_focused')) === true, {
    what: 'main focused again',
  });

  // Escape on the keyboard closes the viewer and puts the focus back on the thumbnail.
  xdo('key', 'Escape');
  await p.waitFor(
    `return document.querySelector('[role=dialog]') === null &&
       document.activeElement?.getAttribute('aria-label') === ${literal(`View ${fileName} full size`)}`,
    { what: 'the viewer closed and the thumbnail focused' },
  );
  assert.ok(
    await p.execute(`return document.querySelector('[data-testid=attachments]') !== null`),
    'the detail stays open',
  );
  await p.quit();
});

test("a PDF attachment shows in the viewer's frame", async () => {
  const p = await signedIn();
  const task = await openListedTask(p, session);
  const fileName = `report-${Date.now()}.pdf`;
  const path = join(files, fileName);
  writeFileSync(path, redPdf());
  const record = await attach(p, task, path, fileName);
  assert.equal(record.mimeType, 'application/pdf');

  await p.click(`//button[@aria-label=${literal(`View ${fileName}`)}]`);
  // The viewer opens once the bytes have come through the shell's download.
  await p.waitFor(`return document.querySelector('[role=dialog] iframe') !== null`, {
    timeout: 15000,
    what: `the viewer of ${fileName}`,
  });
  const frame = await p.element(
    `//*[@role='dialog'][@aria-label=${literal(fileName)}]//iframe[@title=${literal(fileName)}]`,
  );
  assert.match(await p.execute('return arguments[0].src', { [ELEMENT]: frame }), /^blob:/);
  // Drawn, not downloaded or left blank: most of the frame turns the PDF's red.
  await eventually(
    async () =>
      redShare(Buffer.from(await p.cmd('GET', `/element/${frame}/screenshot`), 'base64')) > 0.5,
    { timeout: 15000, what: `${fileName} drawn in the viewer's frame` },
  );

  await p.click(`//*[@role='dialog']//button[@aria-label='Close']`);
  await p.waitFor(`return document.querySelector('[role=dialog]') === null`, {
    what: 'the viewer closed',
  });
  await p.quit();
});

test('an image on the clipboard pasted into the attachments with Ctrl+V is uploaded byte for byte', async () => {
  const p = await signedIn();
  const task = await openListedTask(p, session);
  const known = new Set((await api(session, `/api/tasks/${task.id}/attachments`)).map((a) => a.id));
  // Noise, so that any re-encoding on the way would show in the bytes.
  const [width, height] = [48, 32];
  const pixels = Uint8Array.from(randomBytes(width * height * 4));
  for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
  const png = encodePng(width, height, pixels);

  const clipboard = await ownClipboard(png, 'image/png');
  try {
    // The user clicks into the section and presses Ctrl+V on the keyboard.
    await p.click(`//*[@data-testid='attachments']//h2`);
    await p.waitFor(
      `return document.activeElement?.getAttribute('data-testid') === 'attachments'`,
      {
        what: 'the attachments section focused',
      },
    );
    xdo('key', 'ctrl+v');
    const record = await eventually(
      async () => {
        const list = await api(session, `/api/tasks/${task.id}/attachments`);
        // The back end may be shared: only a new file of this size is this paste.
        return list.find((a) => !known.has(a.id) && a.size === png.length);
      },
      { timeout: 15000, what: 'the pasted image on the service' },
    );
    added.push({ taskId: task.id, id: record.id });
    assert.match(record.fileName, /^screenshot-\d{4}-\d{2}-\d{2}-\d{6}\.png$/);
    assert.equal(record.mimeType, 'image/png');
    assert.ok((await serviceBytes(task, record)).equals(png), 'the service holds the pasted bytes');
    await p.waitFor(
      `return [...document.querySelectorAll('[data-testid=attachments] li')]
         .some((li) => li.textContent.includes(${literal(record.fileName)}))`,
      { timeout: 15000, what: `${record.fileName} in the attachments list` },
    );
    assert.equal(
      await p.execute(`return document.querySelector('[data-testid=attachments] [role=alert]')`),
      null,
      'no error line',
    );
  } finally {
    await clipboard.stop();
  }
  await p.quit();
});

test("a click on a task's web Source link opens it in the browser; scripts cannot open web pages", async () => {
  const p = await signedIn();
  const task = await openListedTask(p, session, (t) => /^https?:\/\//.test(t.sourceUrl ?? ''));
  const source = new URL(task.sourceUrl).href;
  const link = `//a[@href=${literal(task.sourceUrl)}]`;
  await p.element(link);
  const page = await p.execute('return location.href');

  // Scripts: the opener's scope refuses the page, a script's click and window.open go nowhere.
  const refused = await p.invoke('opener.open_url', { url: source });
  assert.ok('error' in refused, JSON.stringify(refused));
  await p.execute(
    `document.evaluate(${literal(link)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
       .singleNodeValue.click();
     window.open(${literal(source)}, '_blank');`,
  );
  await sleep(1500);
  assert.deepEqual(opened(), [], 'nothing opened for the scripts');

  // The user's own click.
  await p.click(link);
  await eventually(() => opened().includes(source), {
    timeout: 10000,
    what: `${source} in the browser`,
  });
  assert.deepEqual(opened(), [source]);
  assert.equal(await p.execute('return location.href'), page, 'the window stays on its page');
  await p.quit();
});

// A task of the user's own in the website project, deleted again when the file ends.
async function createTask(label, fields = {}) {
  const task = await apiSend(session, 'POST', '/api/tasks', {
    projectId: 'prj_website',
    title: `${label} ${Date.now().toString(36)}`,
    assigneeId: session.user_id,
    ...fields,
  });
  createdTasks.push(task.id);
  return task;
}

// The texts of the paragraphs of a detail section.
const sectionLines = (p, testId) =>
  p.execute(
    `return [...document.querySelectorAll('[data-testid=${testId}] p')].map((e) => e.textContent)`,
  );

test('a detail opened while the service drops its requests, before the list noticed, says what it could not load', async () => {
  const task = await createTask('Failed lists', { dueDate: localYmd() });
  await apiSend(session, 'POST', '/api/comments', {
    taskId: task.id,
    content: 'The slides are ready',
  });
  const form = new FormData();
  form.append('file', new Blob([Buffer.from('agenda')], { type: 'text/plain' }), 'agenda.txt');
  await apiSend(session, 'POST', `/api/tasks/${task.id}/attachments`, form);
  for (const title of ['Book the room', 'Order lunch']) {
    await apiSend(session, 'POST', '/api/tasks', {
      projectId: 'prj_website',
      parentId: task.id,
      title,
    });
  }
  const p = await signedIn();
  // The service stops answering the detail's reads; the list's own poll still gets through, so
  // the list never learns of it.
  const drops = [
    `/api/tasks/${task.id}/attachments`,
    '/api/comments',
    '/api/tasks',
    '/api/projects/prj_website',
  ];
  for (const path of drops) {
    await admin('/__dev/switches/errors', { method: 'GET', path, drop: true });
  }
  try {
    await openListedTask(p, session, (t) => t.id === task.id);
    await p.waitFor(
      `const text = document.querySelector('[data-view=task-detail]').innerText;
       return ["Couldn't load comments.", "Couldn't load subtasks.", "Couldn't load attachments."]
         .every((line) => text.includes(line));`,
      { what: 'the failure lines of the comments, subtasks and attachments' },
    );
    const shown = await p.execute(
      `return document.querySelector('[data-view=task-detail]').innerText`,
    );
    for (const empty of ['No comments yet.', 'No files', "can't be shown while offline"]) {
      assert.ok(!shown.includes(empty), `"${empty}" is not shown:\n${shown}`);
    }
    // The row says the task has subtasks: the section is there, with its one line.
    assert.deepEqual(await sectionLines(p, 'subtasks'), ["Couldn't load subtasks."]);
    assert.deepEqual(await sectionLines(p, 'attachments'), ["Couldn't load attachments."]);
    assert.ok(
      !(await p.execute('return document.body.innerText')).includes('Offline.'),
      'the list has not noticed',
    );

    // The assignee menu says the project's people could not be loaded.
    await p.click(`//*[@data-view='task-detail']//button[normalize-space(.)='You']`);
    const menu = await p.execute(
      `return document.querySelector('[role=menu][aria-label="Assign to"]')?.innerText ?? null`,
    );
    assert.match(menu, /Couldn't load people\./);
    assert.doesNotMatch(menu, /No one to assign to yet/);
  } finally {
    await admin('/__dev/switches', { errors: null });
  }
  await p.quit();
});

// Whether the date field draws anything but its own background where the page's "No date" mark
// sits, as the desktop shows it: the mark is hidden for the shot, the field's border left out.
async function dateFieldBlank(p) {
  const r = await p.run(
    `const field = document.querySelector('input[aria-label="Due date"]');
     const mark = field.nextElementSibling;
     if (mark) mark.style.visibility = 'hidden';
     await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
     const r = field.getBoundingClientRect();
     return { x: r.x, y: r.y, width: r.width, height: r.height };`,
  );
  assert.ok(!('error' in r), r.error);
  const box = r.value;
  const g = mainGeometry(p);
  const inset = 4;
  const [width, height] = [Math.floor(box.width) - 2 * inset, Math.floor(box.height) - 2 * inset];
  const { rgb } = screenPixels({
    x: Math.ceil(g.x + box.x) + inset,
    y: Math.ceil(g.y + box.y) + inset,
    width,
    height,
  });
  await p.execute(
    `const mark = document.querySelector('input[aria-label="Due date"]').nextElementSibling;
     if (mark) mark.style.visibility = '';`,
  );
  let drawn = 0;
  for (let i = 0; i < rgb.length; i += 3) {
    if (Math.max(...[0, 1, 2].map((c) => Math.abs(rgb[i + c] - rgb[c]))) > 40) drawn++;
  }
  return drawn === 0;
}

// The date field as the page holds it.
const dateField = (p) =>
  p.execute(`const field = document.querySelector('input[aria-label="Due date"]');
    return { value: field.value, empty: field.hasAttribute('data-empty'),
      focused: document.activeElement === field,
      mark: field.nextElementSibling?.textContent ?? null,
      note: field.closest('[data-view=task-detail]').querySelector('[role=alert]')?.textContent ?? null };`);

test('the due date field, driven by keys, sends only whole dates the service takes and draws nothing over "No date"', async () => {
  const task = await createTask('Undated');
  const p = await signedIn();
  await openListedTask(p, session, (t) => t.id === task.id);
  await p.value('show_main_window');
  await eventually(async () => (await p.value('window.is_focused')) === true, {
    what: 'main focused',
  });
  const since = await lastSeq();

  // Into the empty field from the title and out again: its stand-in date goes with the focus.
  await p.click(`//textarea[@aria-label='Title']`);
  const focusDate = async () => {
    xdo('key', 'Tab');
    await p.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Due date'`, {
      what: 'the date field focused',
    });
  };
  await focusDate();
  xdo('key', 'shift+Tab');
  await p.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Title'`, {
    what: 'the title focused again',
  });
  assert.ok(await dateFieldBlank(p), 'nothing drawn over "No date" once the field is left');

  // Into it again, then the arrow keys on each of its parts: 01/01/0001.
  await focusDate();
  xdo('key', 'Up', 'Right', 'Up', 'Right', 'Up');
  await p.waitFor(
    `return document.querySelector('input[aria-label="Due date"]').value === '0001-01-01'`,
    { what: 'the field at 01/01/0001' },
  );
  // Leaving it: the field shows the service's "No date" again and says why.
  xdo('key', 'Tab');
  await p.waitFor(
    `return document.activeElement?.getAttribute('aria-label') !== 'Due date' &&
       document.querySelector('[data-view=task-detail] [role=alert]') !== null`,
    { what: 'the field left with its note' },
  );
  assert.deepEqual(await dateField(p), {
    value: '',
    empty: true,
    focused: false,
    mark: 'No date',
    note: "That date can't be saved. Pick a date with the picker or type it in full.",
  });
  assert.ok(await dateFieldBlank(p), 'nothing drawn over "No date"');

  // A date typed in full, the year digit by digit (0002, 0020, 0202 on the way), is sent once,
  // on Enter. ("/" moves on to the next part.)
  xdo('key', 'shift+Tab');
  await p.waitFor(`return document.activeElement?.getAttribute('aria-label') === 'Due date'`, {
    what: 'the date field focused again',
  });
  xdo('key', 'Left', 'Left', '1', '2', 'slash', '2', '4', 'slash', '2', '0', '2', '6', 'Return');
  await eventually(async () => (await api(session, `/api/tasks/${task.id}`)).dueDate, {
    what: 'the typed date on the service',
  }).then((dueDate) => assert.equal(dueDate.slice(0, 10), '2026-12-24'));
  assert.equal(await dateFieldBlank(p), false, 'the check sees a date drawn in the field');

  // Cleared part by part with Backspace and left: cleared on the service, nothing drawn.
  xdo('key', 'BackSpace', 'Left', 'BackSpace', 'Left', 'BackSpace', 'shift+Tab');
  await p.waitFor(
    `const field = document.querySelector('input[aria-label="Due date"]');
     return document.activeElement !== field && field.hasAttribute('data-empty');`,
    { what: 'the cleared field left' },
  );
  assert.equal((await api(session, `/api/tasks/${task.id}`)).dueDate, null);
  assert.deepEqual(await dateField(p), {
    value: '',
    empty: true,
    focused: false,
    mark: 'No date',
    note: null,
  });
  assert.ok(await dateFieldBlank(p), 'nothing drawn over "No date" after clearing');
  // The typed date and the clearing, and nothing else.
  assert.deepEqual(await changesOf(task.id, since), [200, 200]);
  await p.quit();
});
