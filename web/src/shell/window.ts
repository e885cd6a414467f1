import { invoke, shellIpc } from './core';
import { listen, type EventCallback, type UnlistenFn } from './event';

/** Emitted by the shell to a window's own page after the window changed size (physical pixels). */
export const WINDOW_RESIZED_EVENT = 'veltora://window-resized';
/** Emitted by the shell to a window's own page when it gains (true) or loses (false) focus. */
export const WINDOW_FOCUS_EVENT = 'veltora://window-focus';

/** Pressing the primary button on an element that carries this attribute moves the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-veltora-drag-region';

/** A size in logical pixels (device-independent). */
export class LogicalSize {
  readonly type = 'Logical';
  readonly width: number;
  readonly height: number;
  constructor(width: number, height: number) {
    this.width = width;
    this.height = height;
  }
  toPhysical(scaleFactor: number): PhysicalSize {
    return new PhysicalSize(
      Math.round(this.width * scaleFactor),
      Math.round(this.height * scaleFactor),
    );
  }
}

/** A size in the monitor's pixels. */
export class PhysicalSize {
  readonly type = 'Physical';
  readonly width: number;
  readonly height: number;
  constructor(width: number, height: number) {
    this.width = width;
    this.height = height;
  }
  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }
}

interface SizePayload {
  width: number;
  height: number;
}

/** The page's own window. Every operation acts on the window that runs the calling page. */
export interface ShellWindow {
  readonly label: string;
  innerSize(): Promise<PhysicalSize>;
  scaleFactor(): Promise<number>;
  setSize(size: LogicalSize): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
  onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn>;
}

async function run(cmd: string, args?: Record<string, unknown>): Promise<void> {
  await invoke(cmd, args);
}

/**
 * The handle of the current window. Throws when the page carries no window metadata (it was not
 * loaded by the shell).
 */
export function getCurrentWindow(): ShellWindow {
  const label = shellIpc()?.metadata?.currentWindow?.label;
  if (typeof label !== 'string') {
    throw new Error('This page runs outside the desktop shell: it has no window metadata');
  }
  return {
    label,
    innerSize: async () => {
      const size = await invoke<SizePayload>('window.inner_size');
      return new PhysicalSize(size.width, size.height);
    },
    scaleFactor: () => invoke<number>('window.scale_factor'),
    setSize: (size) => run('window.set_size', { width: size.width, height: size.height }),
    minimize: () => run('window.minimize'),
    toggleMaximize: () => run('window.toggle_maximize'),
    isMaximized: () => invoke<boolean>('window.is_maximized'),
    close: () => run('window.close'),
    setFocus: () => run('window.set_focus'),
    onResized: (handler) =>
      listen<SizePayload>(WINDOW_RESIZED_EVENT, (e) =>
        handler({ ...e, payload: new PhysicalSize(e.payload.width, e.payload.height) }),
      ),
    onFocusChanged: (handler) => listen<boolean>(WINDOW_FOCUS_EVENT, handler),
  };
}

/**
 * Makes elements marked with the drag-region attribute move the frameless window: a primary-button
 * press on such an element starts a move, a double click toggles maximize. Only the element that
 * itself carries the attribute counts, so buttons inside a drag region stay clickable. Returns a
 * function that removes the handling.
 */
export function installDragRegions(target: Document = document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    const el = event.target;
    if (event.button !== 0 || !(el instanceof Element) || !el.hasAttribute(DRAG_REGION_ATTRIBUTE)) {
      return;
    }
    const cmd = event.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging';
    // A refused move is not worth an error: the window simply stays where it is.
    invoke(cmd).catch(() => undefined);
  };
  target.addEventListener('mousedown', onMouseDown);
  return () => target.removeEventListener('mousedown', onMouseDown);
}
