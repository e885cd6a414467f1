// The page's window: its title bar controls, drag regions and resize events.

export {
  DRAG_REGION_ATTRIBUTE,
  getCurrentWindow,
  installDragRegions,
  LogicalSize,
  PhysicalSize,
  WINDOW_FOCUS_EVENT,
  WINDOW_RESIZED_EVENT,
  type ShellWindow,
} from '../shell/window';
export { scopedUnlisten, type UnlistenFn } from '../shell/event';
