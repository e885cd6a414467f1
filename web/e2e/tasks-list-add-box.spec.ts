// "/" and the add box in the long task list, in an 800 px high window: scrolled far down, "/"
// brings the whole box into view below the sticky list header and focuses it, at 1280 and 700 px;
// at 700 px a task's detail lies over the list, and "/" then types nothing into the hidden box.

import type { Locator, Page } from '@playwright/test';
import { DEV_BACKEND, expect, test } from './fixtures';
import { openFarDetail, openLongList } from './longList';

const addBox = (page: Page) => page.getByTestId('add-task-box');
const addField = (page: Page) => page.getByPlaceholder('Add a task, then press Enter');

/**
 * Whether the whole element can be seen: its rectangle lies inside the window, and points just
 * inside its top and bottom edges hit the element itself, not a header stuck over it.
 */
async function seenWhole(el: Locator): Promise<boolean> {
  return el.evaluate((node) => {
    const box = node.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) return false;
    const x = box.left + box.width / 2;
    return [box.top + 1, box.bottom - 1].every((y) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && node.contains(hit);
    });
  });
}

/**
 * The program's engine (WebKit) scrolls an element focused without `preventScroll` only as far
 * as the nearest edge of its scroller; Chromium centres it, which near the top of the content
 * means scrolling to the very top. Play the engine's way, so the test sees what the program does.
 */
async function focusScrollsToNearestEdge(page: Page) {
  await page.evaluate(() => {
    // Kept to be called with the element as `this`, below.
    // eslint-disable-next-line @typescript-eslint/unbound-method
    const focus = HTMLElement.prototype.focus;
    HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
      if (!options?.preventScroll) this.scrollIntoView({ block: 'nearest' });
      focus.call(this, { ...options, preventScroll: true });
    };
  });
}

for (const width of [1280, 700]) {
  test(`${width} px: "/" far down the list brings the whole add box into view and focuses it`, async ({
    page,
  }) => {
    await openLongList(page, { width, height: 800 });
    await focusScrollsToNearestEdge(page);
    await page.locator('main').evaluate((main) => {
      main.scrollTop = main.scrollHeight / 2;
    });
    await expect(addBox(page)).not.toBeInViewport();
    await page.keyboard.press('/');
    await expect(addField(page)).toBeFocused();
    await expect.poll(() => seenWhole(addBox(page))).toBe(true);
    // Below the list header where it sticks (it shows from 768 px).
    const header = page.locator('main h1').first();
    if (width >= 768) {
      const headerBox = (await header.boundingBox())!;
      const box = (await addBox(page).boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(headerBox.y + headerBox.height);
      expect(box.y + box.height).toBeLessThanOrEqual(800);
    }
    // What is typed lands in the box, and the box stays put.
    await page.keyboard.type('Seen');
    await expect(addField(page)).toHaveValue('Seen');
    expect(await seenWhole(addBox(page))).toBe(true);
  });
}

test('700 px: with a task open over the list, "/" and typing create nothing unseen', async ({
  page,
}) => {
  await openLongList(page, { width: 700, height: 800 });
  const posts: string[] = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && request.url().startsWith(`${DEV_BACKEND}/api/tasks`))
      posts.push(request.url());
  });
  const details = await openFarDetail(page, 3);
  await page.keyboard.press('/');
  await expect(addField(page)).not.toBeFocused();
  await page.keyboard.type('ghost');
  await page.keyboard.press('Enter');
  await expect(details).toBeVisible();
  await expect(addField(page)).toHaveValue('');
  // Once the detail is closed the box is in sight, and "/" reaches it.
  await page.keyboard.press('Escape');
  await expect(details).toHaveCount(0);
  await page.keyboard.press('/');
  await expect(addField(page)).toBeFocused();
  await expect.poll(() => seenWhole(addBox(page))).toBe(true);
  expect(posts).toEqual([]);
});
