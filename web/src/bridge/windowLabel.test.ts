import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { readWindowLabel } from './windowLabel';

function defineIpc(descriptor: PropertyDescriptor) {
  Object.defineProperty(window, '__VELTORA_IPC__', { configurable: true, ...descriptor });
}

const throwing = () => {
  throw new Error('boom');
};

describe('readWindowLabel', () => {
  it.each([
    ['no IPC global', () => undefined],
    ['an IPC global of null', () => defineIpc({ value: null })],
    ['no metadata', () => installFakeShell({ label: null })],
    ['metadata without currentWindow', () => defineIpc({ value: { metadata: {} } })],
    [
      'currentWindow without label',
      () => defineIpc({ value: { metadata: { currentWindow: {} } } }),
    ],
    [
      'a label that is not text',
      () => defineIpc({ value: { metadata: { currentWindow: { label: 7 } } } }),
    ],
    ['a throwing global', () => defineIpc({ get: throwing })],
    [
      'a throwing metadata getter',
      () => defineIpc({ value: Object.defineProperty({}, 'metadata', { get: throwing }) }),
    ],
    [
      'a throwing label getter',
      () =>
        defineIpc({
          value: {
            metadata: { currentWindow: Object.defineProperty({}, 'label', { get: throwing }) },
          },
        }),
    ],
    ['the label "main"', () => installFakeShell({ label: 'main' })],
    ['an unknown label', () => installFakeShell({ label: 'settings' })],
    ['a label differing only in case', () => installFakeShell({ label: 'QuickAdd' })],
  ])('gives "main" for %s', (_name, arrange) => {
    arrange();
    expect(readWindowLabel()).toBe('main');
  });

  it('gives "quickadd" for the quick-add window', () => {
    installFakeShell({ label: 'quickadd' });
    expect(readWindowLabel()).toBe('quickadd');
  });
});
