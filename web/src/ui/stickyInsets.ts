export interface Insets {
  top: number;
  bottom: number;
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
