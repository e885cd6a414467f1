/** A box in window coordinates, as `getBoundingClientRect` gives it. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MenuPlacement {
  /** The menu's right edge lines up with the button's, so the menu extends to the left. */
  alignRight: boolean;
  /** Opens above the button. */
  up: boolean;
  /** Set when neither side holds the whole menu: it is cut to this height and scrolls. */
  maxHeight: number | null;
}

export interface MenuPlacementOptions {
  /** Space between the button and the menu. */
  gap?: number;
  /** Room the menu keeps from the top and bottom edges of the bounds. */
  margin?: number;
  /** Room the menu keeps from the left and right edges of the bounds. */
  marginX?: number;
  /** Line up with the button's right edge when that fits (else with its left edge). */
  preferRight?: boolean;
}

/**
 * Where a menu anchored to a button opens within `bounds` (the window, or the part of it the
 * menu's scrolling column shows): below when it fits there, else above when it fits there, else
 * on the roomier side, cut to fit. Sideways it takes the preferred edge of the button unless that
 * would carry it past the bounds, then the other edge.
 */
export function placeMenu(
  anchor: Box,
  menu: { width: number; height: number },
  bounds: Box,
  { gap = 0, margin = 0, marginX = 0, preferRight = false }: MenuPlacementOptions = {},
): MenuPlacement {
  const fitsRightAligned = anchor.right - menu.width >= bounds.left + marginX;
  const fitsLeftAligned = anchor.left + menu.width <= bounds.right - marginX;
  const alignRight = preferRight ? fitsRightAligned || !fitsLeftAligned : !fitsLeftAligned;

  const below = bounds.bottom - anchor.bottom;
  const above = anchor.top - bounds.top;
  const need = menu.height + gap + margin;
  if (below >= need) return { alignRight, up: false, maxHeight: null };
  if (above >= need) return { alignRight, up: true, maxHeight: null };
  const up = above > below;
  const room = (up ? above : below) - gap - margin;
  return { alignRight, up, maxHeight: Math.max(0, Math.floor(room)) };
}

/** The window's box. */
export function windowBox(): Box {
  return { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
}

/**
 * The part of the window in which `el` can be seen: the window cut by every ancestor that clips
 * its content (a scrolling column, say). Ancestors without a box (not laid out) are passed over.
 */
export function visibleBounds(el: Element): Box {
  const box = windowBox();
  for (let node = el.parentElement; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
    const rect = node.getBoundingClientRect();
    if (rect.width === 0 && rect.height === 0) continue;
    box.left = Math.max(box.left, rect.left);
    box.top = Math.max(box.top, rect.top);
    box.right = Math.min(box.right, rect.right);
    box.bottom = Math.min(box.bottom, rect.bottom);
  }
  return box;
}
