import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, uninstallFakeShell } from '../test/fakeShell';
import { commandNames } from './commandNames';

// The list is generated from the shell's command declarations; the fake shell must answer every
// name on it, so that a command added to the shell cannot go untested on the page side.
describe('the shell command list', () => {
  afterEach(() => uninstallFakeShell());

  it('has a fake answer for every command', async () => {
    installFakeShell({});
    const ipc = window.__VELTORA_IPC__;
    if (!ipc) throw new Error('no fake shell installed');
    // An unknown name is refused at once; a known one may wait (a sign-in waits for the browser).
    const missing: string[] = [];
    for (const name of commandNames) {
      ipc.invoke(name, {}).catch((reason: unknown) => {
        if (reason === 'Command ' + name + ' not found') missing.push(name);
      });
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(missing).toEqual([]);
  });
});
