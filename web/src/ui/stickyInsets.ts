export interface Insets {
  top: number;
  bottom: number;
}

/** The nearest ancestor of `el` that scrolls vertically, or null. */
export function scrollingAncestor(el: Element): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return null;
}

/**
 * How much of `scroller`'s view the sticky elements around `target` cover once they stick: at the
 * top, those before it on its way up to the scroller (a list header, a section heading); at the
 * bottom, those after it. Measured each time, so a header that wraps or hides (as below a width)
 * counts for what it is now. Something scrolled into view must clear both to be seen.
 */
export function stickyInsets(target: Element, scroller: Element): Insets {
  const insets = { top: 0, bottom: 0 };
  for (let node: Element | null = target; node && node !== scroller; node = node.parentElement) {
    let before = true;
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node) {
        before = false;
        continue;
      }
      const style = getComputedStyle(sibling);
      if (style.position !== 'sticky') continue;
      const height = sibling.getBoundingClientRect().height;
      if (height === 0) continue;
      const offset = parseFloat(before ? style.top : style.bottom);
      if (Number.isNaN(offset)) continue;
      if (before) insets.top = Math.max(insets.top, offset + height);
      else insets.bottom = Math.max(insets.bottom, offset + height);
    }
  }
  return insets;
}

/**
 * How far a virtual list's own idea of its layout, kept in whole pixels, is off from what is
 * drawn, in pixels, where a positive value means further down than it thinks.
 */
export interface LayoutDrift {
  /** The list starts this far below the offset the list uses for it (a fraction, rounded away). */
  listOffset: number;
  /** The row is drawn this much taller than the size the list keeps for it. */
  rowExcess: number;
  /** The list takes its view to be this much taller than what the scroller shows. */
  viewExcess: number;
}

/**
 * The scroll paddings that leave a row wholly clear of `insets` once a list that works in whole
 * pixels scrolls it into view: the insets with the drift added on the side it eats into, rounded
 * outwards, so no fraction of a pixel of the row ends under a sticky header or past the view.
 */
export function revealPadding(insets: Insets, drift: LayoutDrift): Insets {
  // Sizes read back from layout carry float noise; 0.001 px is far below anything drawn.
  const up = (value: number) => Math.max(0, Math.ceil(value - 0.001));
  const { listOffset, rowExcess, viewExcess } = drift;
  return {
    top: up(insets.top - listOffset),
    bottom: up(insets.bottom + listOffset + Math.max(0, rowExcess) + viewExcess),
  };
}
