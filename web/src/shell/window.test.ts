import { describe, expect, it, vi } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { getName, getVersion } from './app';
import {
  DRAG_REGION_ATTRIBUTE,
  LogicalSize,
  PhysicalSize,
  WINDOW_FOCUS_EVENT,
  WINDOW_RESIZED_EVENT,
  getCurrentWindow,
  installDragRegions,
  type ShellWindow,
} from './window';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('command wrappers', () => {
  it.each<[string, (w: ShellWindow) => Promise<unknown>, string, object, unknown]>([
    ['innerSize', (w) => w.innerSize(), 'window.inner_size', {}, new PhysicalSize(2400, 1640)],
    ['scaleFactor', (w) => w.scaleFactor(), 'window.scale_factor', {}, 2],
    [
      'setSize',
      (w) => w.setSize(new LogicalSize(520, 180)),
      'window.set_size',
      { width: 520, height: 180 },
      undefined,
    ],
    ['minimize', (w) => w.minimize(), 'window.minimize', {}, undefined],
    ['toggleMaximize', (w) => w.toggleMaximize(), 'window.toggle_maximize', {}, undefined],
    ['isMaximized', (w) => w.isMaximized(), 'window.is_maximized', {}, true],
    ['close', (w) => w.close(), 'window.close', {}, undefined],
    ['setFocus', (w) => w.setFocus(), 'window.set_focus', {}, undefined],
    ['getVersion', () => getVersion(), 'app.version', {}, '1.2.3'],
    ['getName', () => getName(), 'app.name', {}, 'Veltora Tasks'],
  ])('%s invokes %s', async (_name, call, cmd, args, expected) => {
    installFakeShell({
      version: '1.2.3',
      innerSize: { width: 2400, height: 1640 },
      scaleFactor: 2,
      maximized: true,
    });
    await expect(call(getCurrentWindow())).resolves.toEqual(expected);
    expect(fakeShell().calls).toEqual([{ cmd, args }]);
  });

  it('passes a refusal through with the shell text', async () => {
    installFakeShell({
      answers: { 'window.minimize': { error: 'window.minimize not allowed on window quickadd' } },
    });
    await expect(getCurrentWindow().minimize()).rejects.toBe(
      'window.minimize not allowed on window quickadd',
    );
  });
});

describe('getCurrentWindow', () => {
  it('carries the label of the page’s window', () => {
    installFakeShell({ label: 'quickadd' });
    expect(getCurrentWindow().label).toBe('quickadd');
  });

  it.each([
    ['outside the shell', () => undefined],
    ['without metadata', () => installFakeShell({ label: null })],
  ])('throws %s', (_name, arrange) => {
    arrange();
    expect(() => getCurrentWindow()).toThrow(/no window metadata/);
  });
});

describe('window events', () => {
  it('reports resizes as physical sizes', async () => {
    installFakeShell({ innerSize: { width: 800, height: 600 } });
    const handler = vi.fn();
    const win = getCurrentWindow();
    const unlisten = await win.onResized(handler);
    await win.toggleMaximize();
    expect(fakeShell().listening()).toEqual([WINDOW_RESIZED_EVENT]);
    const size = (handler.mock.calls[0]?.[0] as { payload: PhysicalSize }).payload;
    expect(size).toBeInstanceOf(PhysicalSize);
    expect(size).toMatchObject({ width: 1600, height: 1200 });
    unlisten();
    fakeShell().emit(WINDOW_RESIZED_EVENT, { width: 1, height: 1 });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('reports focus changes', async () => {
    installFakeShell();
    const handler = vi.fn();
    await getCurrentWindow().onFocusChanged(handler);
    fakeShell().emit(WINDOW_FOCUS_EVENT, false);
    expect(handler).toHaveBeenCalledWith(
      expect.objectContaining({ event: WINDOW_FOCUS_EVENT, payload: false }),
    );
  });
});

describe('sizes', () => {
  it.each([
    [new LogicalSize(1200, 820), 1.5, { width: 1800, height: 1230 }],
    [new LogicalSize(333, 100), 1.25, { width: 416, height: 125 }],
  ])('converts %o at scale %d to physical pixels', (size, scale, expected) => {
    expect(size.toPhysical(scale)).toEqual(new PhysicalSize(expected.width, expected.height));
  });

  it('converts physical pixels back to logical ones', () => {
    expect(new PhysicalSize(1800, 1230).toLogical(1.5)).toEqual(new LogicalSize(1200, 820));
  });
});

describe('installDragRegions', () => {
  function setup() {
    installFakeShell();
    document.body.innerHTML = `
      <header ${DRAG_REGION_ATTRIBUTE} data-testid="bar">
        <span data-testid="name">Veltora Tasks</span>
        <button data-testid="button">Close</button>
      </header>
      <main data-testid="content"></main>`;
    const remove = installDragRegions();
    const el = (id: string) => document.querySelector(`[data-testid="${id}"]`)!;
    return { remove, el };
  }

  it.each([
    ['a press on the region', 'bar', 0, 1, 'window.start_dragging'],
    ['a double click on the region', 'bar', 0, 2, 'window.internal_toggle_maximize'],
    ['a triple click on the region', 'bar', 0, 3, 'window.start_dragging'],
    ['a secondary press on the region', 'bar', 2, 1, null],
    ['a middle press on the region', 'bar', 1, 1, null],
    ['a press on text inside the region', 'name', 0, 1, null],
    ['a press on a button inside the region', 'button', 0, 1, null],
    ['a press outside any region', 'content', 0, 1, null],
  ])('%s', async (_name, target, button, detail, cmd) => {
    const { remove, el } = setup();
    el(target).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button, detail }));
    await flush();
    expect(fakeShell().calls.map((c) => c.cmd)).toEqual(cmd ? [cmd] : []);
    remove();
  });

  it('stops once removed', async () => {
    const { remove, el } = setup();
    remove();
    el('bar').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    await flush();
    expect(fakeShell().calls).toEqual([]);
  });

  it('swallows a refused move', async () => {
    const { remove, el } = setup();
    fakeShell().answer('window.start_dragging', { error: 'window.start_dragging not allowed' });
    el('bar').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    await flush();
    expect(fakeShell().callsOf('window.start_dragging')).toHaveLength(1);
    remove();
  });
});
