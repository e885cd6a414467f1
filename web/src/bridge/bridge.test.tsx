import { render, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { CompanionHostProvider, desktopHost, useCompanionHost } from './companionHost';
import {
  apiBaseUrl,
  isMac,
  oauthClientName,
  oauthResourceUrl,
  oauthScope,
  platformKind,
  platformKindOf,
  redirectKind,
  webAppOrigin,
} from './constants';
import { logDebug, logFailure, track, TRACK_EVENT, type TrackDetail } from './log';
import { trayText } from './trayText';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('trayText', () => {
  it.each([
    [5, 2, 'idle', true, '2', 'Veltora Tasks · 5 open (2 overdue)'],
    [5, 0, 'idle', true, '5', 'Veltora Tasks · 5 open'],
    // The phrase tests the open count first, the title the overdue count first.
    [0, 3, 'idle', true, '3', 'Veltora Tasks · all caught up'],
    [0, 0, 'idle', true, '', 'Veltora Tasks · all caught up'],
    [0, 0, 'needs-you', true, '!', 'Veltora Tasks · all caught up · an agent needs you'],
    [7, 1, 'needs-you', false, '!', 'Veltora Tasks · tasks unavailable · an agent needs you'],
    [4, 0, 'working', false, '', 'Veltora Tasks · tasks unavailable · agents working'],
    [12, 0, 'working', true, '12', 'Veltora Tasks · 12 open · agents working'],
  ] as const)(
    '%d open, %d overdue, %s, loaded %s',
    (open, overdue, agents, loaded, title, tooltip) => {
      expect(trayText(open, overdue, agents, loaded)).toEqual({ title, tooltip });
    },
  );

  it('defaults to idle and loaded', () => {
    expect(trayText(3, 1)).toEqual(trayText(3, 1, 'idle', true));
  });
});

describe('redirectKind', () => {
  it.each([
    ['http://127.0.0.1:4312/oauth/callback', 'loopback'],
    ['https://app.example.test/cb', 'loopback'],
    ['HTTP://127.0.0.1:1/cb', 'loopback'],
    ['HtTpS://x', 'loopback'],
    ['veltora-tasks://oauth/callback', 'scheme'],
    ['http:/127.0.0.1/cb', 'scheme'],
    ['', 'scheme'],
  ])('%s is %s', (uri, kind) => {
    expect(redirectKind(uri)).toBe(kind);
  });
});

describe('platform', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
    ['mozilla/5.0 (MACINTOSH; windows compatible)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'other'],
    ['', 'other'],
  ])('%s is %s', (ua, kind) => {
    expect(platformKindOf(ua)).toBe(kind);
  });

  it('is computed once from the page’s user agent', () => {
    expect(platformKind).toBe(platformKindOf(navigator.userAgent));
    expect(isMac).toBe(platformKind === 'macos');
  });
});

describe('service constants', () => {
  it('derive from the build profile', () => {
    expect(apiBaseUrl).toMatch(/^https?:\/\/[^/]+\/api$/);
    expect(oauthResourceUrl).toMatch(/^https?:\/\/[^/]+\/mcp$/);
    expect(webAppOrigin).not.toMatch(/\/$/);
    expect([oauthClientName, oauthScope]).toEqual(['Veltora Tasks (Linux)', 'tasks']);
  });
});

describe('logger', () => {
  it('prefixes debug lines and adds a detail only when given', () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    logDebug('oauth 2/7: loopback listening', { port: 4312 });
    logDebug('plain');
    expect(debug.mock.calls).toEqual([
      ['[veltora] oauth 2/7: loopback listening', { port: 4312 }],
      ['[veltora] plain'],
    ]);
  });

  it('writes failures at error level with the error', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const cause = new Error('boom');
    logFailure('session restore', cause);
    expect(error.mock.calls).toEqual([['[veltora] session restore failed:', cause]]);
  });
});

describe('track', () => {
  it('dispatches the event with its properties and the time', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    const seen: TrackDetail[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent<TrackDetail>).detail);
    window.addEventListener(TRACK_EVENT, listener);
    track('pricing_opened');
    track('task_completed', { source: 'row' });
    window.removeEventListener(TRACK_EVENT, listener);
    expect(seen).toEqual([
      { event: 'pricing_opened', props: {}, ts: 1_700_000_000_000 },
      { event: 'task_completed', props: { source: 'row' }, ts: 1_700_000_000_000 },
    ]);
  });

  it('never throws, even when a listener does or the event cannot be built', () => {
    const listener = () => {
      throw new Error('listener broke');
    };
    window.addEventListener(TRACK_EVENT, listener);
    const onError = vi.fn((e: Event) => e.preventDefault());
    window.addEventListener('error', onError);
    expect(() => track('x')).not.toThrow();
    window.removeEventListener(TRACK_EVENT, listener);
    window.removeEventListener('error', onError);
    vi.spyOn(window, 'dispatchEvent').mockImplementation(() => {
      throw new Error('no events');
    });
    expect(() => track('y')).not.toThrow();
  });
});

describe('CompanionHost', () => {
  it('throws without a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // React reports the render error to the window too; keep it out of the test output.
    const quiet = (e: Event) => e.preventDefault();
    window.addEventListener('error', quiet);
    expect(() => renderHook(() => useCompanionHost())).toThrow(
      'useCompanionHost: no CompanionHostProvider above this component',
    );
    window.removeEventListener('error', quiet);
  });

  it('hands down the provided host', () => {
    const { result } = renderHook(() => useCompanionHost(), {
      wrapper: ({ children }) => (
        <CompanionHostProvider host={desktopHost}>{children}</CompanionHostProvider>
      ),
    });
    expect(result.current).toBe(desktopHost);
    expect(desktopHost).toMatchObject({
      appBaseUrl: webAppOrigin,
      hasHardwareKeyboard: true,
      nativeDatePicker: true,
    });
  });

  it('opens links through the opener without waiting', async () => {
    installFakeShell();
    expect(desktopHost.openExternal('https://app.example.test/p/1')).toBeUndefined();
    await flush();
    expect(fakeShell().calls).toEqual([
      { cmd: 'opener.open_url', args: { url: 'https://app.example.test/p/1' } },
    ]);
  });

  it('lets a refused open surface as an unhandled rejection', async () => {
    installFakeShell({
      answers: { 'opener.open_url': { error: 'URL x is not allowed to be opened' } },
    });
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    type Emitter = {
      on(e: string, f: (r: unknown) => void): void;
      off(e: string, f: (r: unknown) => void): void;
    };
    const nodeProcess = (globalThis as unknown as { process: Emitter }).process;
    nodeProcess.on('unhandledRejection', onUnhandled);
    desktopHost.openExternal('x');
    await flush();
    await flush();
    nodeProcess.off('unhandledRejection', onUnhandled);
    expect(unhandled).toEqual(['URL x is not allowed to be opened']);
  });

  it('copies through the clipboard and passes its error on', async () => {
    installFakeShell();
    await desktopHost.copyText('link');
    expect(fakeShell().state.clipboard).toBe('link');
    fakeShell().answer('clipboard.write_text', { error: 'clipboard busy' });
    await expect(desktopHost.copyText('again')).rejects.toBe('clipboard busy');
  });

  it('renders children inside the provider', () => {
    const { getByText } = render(
      <CompanionHostProvider host={desktopHost}>
        <span>inside</span>
      </CompanionHostProvider>,
    );
    expect(getByText('inside')).toBeInTheDocument();
  });
});
