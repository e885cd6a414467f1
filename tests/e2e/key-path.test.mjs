// Page code that replaces the protocols the IPC script could reach without naming them (array
// iteration, the array iterator's `next`) so that a Blob would pass for bytes: were the script to
// post it with the upload key, the engine's request-body call would end the program. The script
// refuses it before posting, and the program keeps answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, useApp } from './lib/harness.mjs';

const app = useApp('key-path');

// Each hook hands out `function () { return this.size }` (a Blob's length) wherever the script
// would take a getter from a list; the hooks go again once the upload has its answer.
const hooks = {
  'the array iterator': {
    install: `
      const original = Array.prototype[Symbol.iterator];
      Array.prototype[Symbol.iterator] = function* () {
        for (let i = 0; i < this.length; i++) yield sizeGetter;
      };
      return () => { Array.prototype[Symbol.iterator] = original; };`,
    blob: 10,
  },
  "the array iterator's next": {
    install: `
      const iteratorProto = Object.getPrototypeOf([][Symbol.iterator]());
      const next = iteratorProto.next;
      iteratorProto.next = function () {
        const r = next.call(this);
        return r.done ? r : { value: sizeGetter, done: false };
      };
      return () => { iteratorProto.next = next; };`,
    blob: 24 * 1024 * 1024,
  },
};

test('a Blob made to pass for bytes through iteration hooks is refused and the program stays up', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  const ended = () => p.program.exitCode !== null || p.program.signalCode !== null;
  const stillUp = async (name) => {
    // A program that crashed is gone a moment after WebDriver lost it.
    await eventually(async () => ended() || (await p.run('return 1')).value === 1, {
      what: 'the program to answer or end',
    }).catch(() => {});
    assert.ok(
      !ended(),
      `the program ended (${p.program.signalCode ?? p.program.exitCode}) with ${name} hooked`,
    );
  };
  for (const [name, { install, blob }] of Object.entries(hooks)) {
    // WebDriver's own page-side code iterates arrays too: the page keeps the outcome, read once
    // the hooks are gone.
    const started = p.run(`
      window.__outcome = null;
      const sizeGetter = function () { return this.size; };
      const undo = (() => { ${install} })();
      const body = new Blob([new Uint8Array(${blob})]);
      window.__VELTORA_IPC__.upload(body).then(() => 'kept', (e) => String(e)).then((outcome) => {
        undo();
        window.__outcome = outcome;
      });`);
    await started.catch(() => stillUp(name));
    const outcome = await eventually(async () => (await p.run('return window.__outcome'))?.value, {
      timeout: 30_000,
      what: `the upload's outcome with ${name} hooked`,
    });
    assert.equal(outcome, 'the body could not be handed over', name);
    assert.equal(typeof (await p.value('app.version')), 'string', `still up after ${name}`);
  }
  await p.quit();
});
