import { describe, expect, it, vi } from 'vitest';
import { fixClock } from '../test/clock';
import {
  appendErrorEntry,
  describeError,
  ERROR_LOG_KEY,
  formatErrorLog,
  installErrorCapture,
  readErrorLog,
  type ErrorLogEntry,
} from './errorLog';

const messages = () => readErrorLog().map((e) => e.message);

describe('appendErrorEntry', () => {
  it('stores an entry for now with its keys in order', () => {
    fixClock('2025-03-10T08:30:00.123Z');
    appendErrorEntry('error', 'TypeError: x is undefined', 'at f (a.js:1)');
    const stored = JSON.parse(localStorage.getItem(ERROR_LOG_KEY)!) as ErrorLogEntry[];
    expect(stored).toEqual([
      {
        at: '2025-03-10T08:30:00.123Z',
        kind: 'error',
        message: 'TypeError: x is undefined',
        stack: 'at f (a.js:1)',
      },
    ]);
    expect(Object.keys(stored[0]!)).toEqual(['at', 'kind', 'message', 'stack']);
  });

  it.each([undefined, null, ''])('leaves the stack out for %o', (stack) => {
    appendErrorEntry('render', 'm', stack);
    expect(readErrorLog()[0]).not.toHaveProperty('stack');
  });

  it('cuts a long message and stack', () => {
    appendErrorEntry('error', 'm'.repeat(1500), 's'.repeat(5000));
    const [entry] = readErrorLog();
    expect(entry!.message).toBe('m'.repeat(1000));
    expect(entry!.stack).toBe('s'.repeat(4000));
  });

  it('keeps the five newest of six distinct errors, newest first', () => {
    for (let i = 1; i <= 6; i++) appendErrorEntry('error', `E${i}`);
    expect(messages()).toEqual(['E6', 'E5', 'E4', 'E3', 'E2']);
  });

  it.each<[string, [string, string][], string[]]>([
    [
      'the same error twice (A-A)',
      [
        ['error', 'A'],
        ['error', 'A'],
      ],
      ['A'],
    ],
    [
      'with another between (A-B-A)',
      [
        ['error', 'A'],
        ['error', 'B'],
        ['error', 'A'],
      ],
      ['A', 'B', 'A'],
    ],
    [
      'the same message of another kind',
      [
        ['error', 'A'],
        ['render', 'A'],
      ],
      ['A', 'A'],
    ],
    // Messages compare after cutting, so a loop of long messages is stored once too.
    [
      'long messages equal in their first 1,000',
      [
        ['error', 'x'.repeat(1000) + '1'],
        ['error', 'x'.repeat(1000) + '2'],
      ],
      ['x'.repeat(1000)],
    ],
  ])('records %s', (_name, appends, expected) => {
    for (const [kind, message] of appends) appendErrorEntry(kind as 'error', message);
    expect(messages()).toEqual(expected);
  });

  it('replaces a stored value that is not a list', () => {
    localStorage.setItem(ERROR_LOG_KEY, '{"at":"x","message":"y"}');
    expect(readErrorLog()).toEqual([]);
    appendErrorEntry('error', 'new');
    expect(messages()).toEqual(['new']);
  });

  it('drops silently when storage refuses the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => appendErrorEntry('error', 'lost')).not.toThrow();
  });
});

describe('readErrorLog', () => {
  it.each(['', '{broken', 'null', '"text"', '42'])('reads %o as empty', (text) => {
    localStorage.setItem(ERROR_LOG_KEY, text);
    expect(readErrorLog()).toEqual([]);
  });

  it('drops elements without a text message and time', () => {
    localStorage.setItem(
      ERROR_LOG_KEY,
      JSON.stringify([
        { at: 't1', kind: 'error', message: 'kept' },
        { at: 't2', kind: 'error' },
        { at: 3, kind: 'error', message: 'm' },
        'text',
        null,
        ['a'],
      ]),
    );
    expect(messages()).toEqual(['kept']);
  });
});

describe('describeError', () => {
  it('names an error object and keeps its stack', () => {
    const error = new TypeError('x is not a function');
    expect(describeError(error)).toEqual({
      message: 'TypeError: x is not a function',
      stack: error.stack,
    });
  });

  it.each<[string, unknown, string]>([
    ['a text', 'plain text', 'plain text'],
    ['undefined', undefined, 'undefined'],
    ['null', null, 'null'],
    ['a number', 42, '42'],
    ['an object', { code: 'E', n: 1 }, '{"code":"E","n":1}'],
    ['a symbol', Symbol('s'), 'Symbol(s)'],
    ['a BigInt', 10n, '10'],
    [
      'a cycle',
      (() => {
        const a: Record<string, unknown> = {};
        a.self = a;
        return a;
      })(),
      '[object Object]',
    ],
    [
      'an object without a prototype',
      (() => {
        const o = Object.create(null) as Record<string, unknown>;
        o.self = o;
        return o;
      })(),
      '[object Object]',
    ],
  ])('describes %s', (_name, value, message) => {
    expect(describeError(value)).toEqual({ message });
  });
});

describe('installErrorCapture', () => {
  it('records uncaught errors and unhandled rejections', () => {
    const remove = installErrorCapture();
    const error = new RangeError('bad index');
    window.dispatchEvent(
      new ErrorEvent('error', { error, message: 'Uncaught RangeError: bad index' }),
    );
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    window.dispatchEvent(new ErrorEvent('error', { message: '' }));
    const rejection = (reason: unknown) => {
      const event = new Event('unhandledrejection') as Event & { reason: unknown };
      event.reason = reason;
      window.dispatchEvent(event);
    };
    rejection('plain rejection');
    rejection(undefined);
    remove();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after removal' }));

    expect(readErrorLog().map(({ kind, message, stack }) => ({ kind, message, stack }))).toEqual([
      { kind: 'unhandledrejection', message: 'undefined', stack: undefined },
      { kind: 'unhandledrejection', message: 'plain rejection', stack: undefined },
      { kind: 'error', message: 'Unknown error', stack: undefined },
      { kind: 'error', message: 'Script error.', stack: undefined },
      { kind: 'error', message: 'RangeError: bad index', stack: error.stack },
    ]);
  });
});

describe('formatErrorLog', () => {
  it('says so when nothing is recorded', () => {
    expect(formatErrorLog()).toBe('No errors recorded.');
    expect(formatErrorLog([])).toBe('No errors recorded.');
  });

  it('writes the entries newest first, separated by an empty line', () => {
    expect(
      formatErrorLog([
        { at: 't2', kind: 'render', message: 'Error: b', stack: 'at B\nat App' },
        { at: 't1', kind: 'error', message: 'a' },
      ]),
    ).toBe('[t2] (render) Error: b\nat B\nat App\n\n[t1] (error) a');
  });

  it('reads the stored log by default', () => {
    fixClock('2025-01-01T00:00:00.000Z');
    appendErrorEntry('unhandledrejection', 'x');
    expect(formatErrorLog()).toBe('[2025-01-01T00:00:00.000Z] (unhandledrejection) x');
  });
});
