import { scrollingAncestor, stickyInsets } from '../ui/stickyInsets';

/**
 * Focuses the add box's field with the whole box in view: below what sticks above it in the
 * scrolled column (the list header) and above the column's bottom. A plain focus scrolls only as
 * far as the column's edge, which leaves the box under a stuck header, typed into unseen.
 */
export function revealAddBox(input: HTMLInputElement): void {
  const box = input.closest<HTMLElement>('[data-testid="add-task-box"]') ?? input;
  const scroller = scrollingAncestor(box);
  if (scroller) {
    const insets = stickyInsets(box, scroller);
    const view = scroller.getBoundingClientRect();
    const viewTop = view.top + scroller.clientTop;
    // Whole pixels, rounded outward: a fraction left over would cut the box's edge.
    const top = Math.ceil(viewTop + insets.top);
    const bottom = Math.floor(viewTop + scroller.clientHeight - insets.bottom);
    const rect = box.getBoundingClientRect();
    let shift = 0;
    if (rect.top < top) shift = rect.top - top;
    // A box taller than the room keeps its top (the field) in view.
    else if (rect.bottom > bottom) shift = Math.min(rect.bottom - bottom, rect.top - top);
    if (shift < 0) scroller.scrollTop = Math.floor(scroller.scrollTop + shift);
    else if (shift > 0) scroller.scrollTop = Math.ceil(scroller.scrollTop + shift);
  }
  input.focus({ preventScroll: true });
}
