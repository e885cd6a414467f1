import { afterEach, beforeEach, vi } from 'vitest';

/**
 * Gives jsdom the sizes the windowed task list needs, for the tests of the calling `describe`:
 * the list is 400 px high, a drawn row 40 px and a heading 28 px. Returns the recorded `scrollTo`.
 */
export function withListSizes() {
  const scrollTops = new WeakMap<Element, number>();
  const scrollTo = vi.fn(function (this: HTMLElement, options: ScrollToOptions) {
    scrollTops.set(this, options.top ?? 0);
  });
  const originals = ['clientHeight', 'scrollHeight', 'offsetHeight', 'scrollTop', 'scrollTo'].map(
    (name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const,
  );
  beforeEach(() => {
    Object.defineProperties(HTMLElement.prototype, {
      clientHeight: {
        configurable: true,
        get(this: HTMLElement) {
          return this.dataset.testid === 'task-list' ? 400 : 0;
        },
      },
      scrollHeight: {
        configurable: true,
        get(this: HTMLElement) {
          const content = this.firstElementChild as HTMLElement | null;
          return this.dataset.testid === 'task-list' ? parseFloat(content?.style.height ?? '0') : 0;
        },
      },
      offsetHeight: {
        configurable: true,
        get(this: HTMLElement) {
          if (this.dataset.index === undefined) return 0;
          if (this.querySelector('[data-testid="task-row"]')) return 40;
          return this.textContent ? 28 : 0;
        },
      },
      scrollTop: {
        configurable: true,
        get(this: HTMLElement) {
          return scrollTops.get(this) ?? 0;
        },
        set(this: HTMLElement, top: number) {
          scrollTops.set(this, top);
        },
      },
      scrollTo: { configurable: true, writable: true, value: scrollTo },
    });
  });
  afterEach(() => {
    scrollTo.mockClear();
    for (const [name, descriptor] of originals) {
      if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
    }
  });
  return { scrollTo };
}
