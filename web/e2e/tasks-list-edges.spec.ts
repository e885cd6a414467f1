// The long task list at its edges, at 1280 and 700 px wide in an 800 px high window: the keyboard
// selection stays wholly in view below the sticky list header in both directions, also after a
// card appears above the list; Escape from the detail brings back and focuses a row that was
// scrolled away; a row's menu stays inside the window near its bottom and in a short window.

import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { farTitle, openFarDetail, openLongList } from './longList';

const selected = (page: Page) => page.locator('[data-testid="task-row"][aria-selected="true"]');

/**
 * The row's title and whether the whole row can be seen: a point just inside its top edge and
 * one just inside its bottom edge hit the row itself, not a header over it or nothing at all.
 * (Rows are placed at whole pixels and may overlap the next by part of one, hence 2 px in.)
 */
async function seenWhole(row: Locator): Promise<{ title: string; whole: boolean }> {
  return row.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const hits = [box.top + 2, box.bottom - 2].map((y) => document.elementFromPoint(x, y));
    return {
      title: el.querySelector('button:not([aria-label])')?.textContent ?? '',
      whole: hits.every((hit) => hit !== null && el.contains(hit)),
    };
  });
}

async function expectSelectedSeen(page: Page, i: number) {
  await expect.poll(() => seenWhole(selected(page))).toEqual({ title: farTitle(i), whole: true });
}

/**
 * Where the selected row lies against the part of the list that can be seen: below whatever
 * sticks over the top of the scrolled column and above the column's (or the window's) bottom, to
 * the fraction of a pixel.
 */
async function selectedPlace(page: Page) {
  return selected(page).evaluate((el) => {
    const main = el.closest('main')!;
    const view = main.getBoundingClientRect();
    let top = view.top;
    for (const sticky of Array.from(main.querySelectorAll<HTMLElement>('.sticky'))) {
      const box = sticky.getBoundingClientRect();
      if (getComputedStyle(sticky).position === 'sticky' && box.height > 0 && box.top <= top + 1)
        top = Math.max(top, box.bottom);
    }
    const bottom = Math.min(view.bottom, window.innerHeight);
    const row = el.getBoundingClientRect();
    return {
      title: el.querySelector('button:not([aria-label])')?.textContent ?? '',
      inside: row.top >= top && row.bottom <= bottom,
      at: `${row.top}..${row.bottom} in ${top}..${bottom}`,
    };
  });
}

async function expectSelectedInside(page: Page, i: number) {
  await expect.poll(() => selectedPlace(page)).toMatchObject({ title: farTitle(i), inside: true });
}

/** Focuses the list (no text field) at its first section heading. */
async function focusList(page: Page) {
  await page.getByRole('heading', { name: /^Overdue/ }).click();
}

for (const width of [1280, 700]) {
  test(`${width} px: j and k keep the selected row wholly in view`, async ({ page }) => {
    await openLongList(page, { width, height: 800 });
    await focusList(page);
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('j');
      await expectSelectedSeen(page, i);
    }
    for (let i = 38; i >= 0; i--) {
      await page.keyboard.press('k');
      await expectSelectedSeen(page, i);
    }
  });

  test(`${width} px: j keeps the selected row wholly inside the list, to the fraction`, async ({
    page,
  }) => {
    await openLongList(page, { width, height: 800 });
    await focusList(page);
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('j');
      await expectSelectedInside(page, i);
    }
  });

  test(`${width} px: Escape brings the detail's row back into view and focuses it`, async ({
    page,
  }) => {
    await openLongList(page, { width, height: 800 });
    const details = await openFarDetail(page, 3);
    // The list moves on under the detail (beside it, or hidden under it in a narrow window).
    await page.locator('main').evaluate((main) => {
      main.scrollTop = main.scrollHeight / 2;
    });
    const row = page.getByTestId('task-row').filter({ hasText: farTitle(3) });
    await expect(row).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(details).toHaveCount(0);
    await expect(row).toBeFocused();
    await expect.poll(() => seenWhole(row)).toEqual({ title: farTitle(3), whole: true });
    // The row shows the selected look, not the engine's focus ring (the outline it keeps for
    // forced colours is transparent).
    await expect(row).toHaveAttribute('aria-selected', 'true');
    await expect(row).toHaveCSS('outline-color', 'rgba(0, 0, 0, 0)');
  });
}

test('with an alert above the list, j keeps the selected row wholly inside the list', async ({
  page,
}) => {
  await openLongList(page, { height: 800 });
  await focusList(page);
  // The far tasks exist only in this page, so snoozing one fails and the list shows the error.
  await page.keyboard.press('j');
  await page.keyboard.press('s');
  await expect(page.getByRole('button', { name: 'Dismiss error' })).toBeVisible();
  for (let i = 1; i < 20; i++) {
    await page.keyboard.press('j');
    await expectSelectedInside(page, i);
  }
});

test('k back to the first row shows the top of the list', async ({ page }) => {
  await openLongList(page, { height: 800 });
  await focusList(page);
  for (let i = 0; i < 20; i++) await page.keyboard.press('j');
  await expectSelectedInside(page, 19);
  const heading = page.getByRole('heading', { name: /^Overdue · / });
  const addBox = page.getByPlaceholder('Add a task, then press Enter');
  await expect(addBox).not.toBeInViewport();
  for (let i = 18; i >= 0; i--) {
    await page.keyboard.press('k');
    await expectSelectedInside(page, i);
  }
  await expect.poll(() => page.locator('main').evaluate((m) => m.scrollTop)).toBe(0);
  await expect(heading).toBeInViewport({ ratio: 1 });
  await expect(addBox).toBeInViewport({ ratio: 1 });
});

// Friday (the recap's first day) of this week, or today when that is Saturday or Sunday.
function recapDay(): Date {
  const now = new Date();
  const back = (now.getUTCDay() + 2) % 7;
  const friday =
    back <= 2 ? now.getTime() - back * 86_400_000 : now.getTime() + (7 - back) * 86_400_000;
  const day = new Date(friday);
  day.setUTCHours(12, 0, 0, 0);
  return day;
}

test('a card that appears above the list after it was scrolled: j still keeps the row in view', async ({
  page,
}) => {
  const day = recapDay();
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  await openLongList(page, {
    height: 800,
    clockAt: day,
    recap: { release: released, closedAt: new Date(day.getTime() - 3_600_000) },
  });
  await focusList(page);
  // Down and back over rows that are measured from then on, so nothing below the card resizes.
  for (let i = 0; i < 45; i++) await page.keyboard.press('j');
  await expectSelectedSeen(page, 44);
  for (let i = 0; i < 30; i++) await page.keyboard.press('k');
  await expectSelectedSeen(page, 14);

  release();
  await expect(page.getByText(/^This week, you closed/)).toHaveCount(1);
  for (let i = 15; i < 45; i++) {
    await page.keyboard.press('j');
    await expectSelectedSeen(page, i);
  }
});

/** The actions menu of `row`, opened; with the boxes of the menu, its button and the column. */
async function openMenu(page: Page, row: Locator) {
  const button = row.getByRole('button', { name: 'Task actions' });
  await button.click();
  const menu = row.getByRole('menu');
  await expect(menu).toBeVisible();
  const main = (await page.locator('main').boundingBox())!;
  return { menu, at: (await button.boundingBox())!, box: (await menu.boundingBox())!, main };
}

/** Every item of the menu can be seen and is not covered. */
async function expectItemsSeen(menu: Locator) {
  for (const item of await menu.getByRole('menuitem').all()) {
    await expect(item).toBeInViewport({ ratio: 1 });
    expect(await seenWhole(item).then((s) => s.whole)).toBe(true);
  }
}

test('a row menu near the bottom of the window opens upwards at its button', async ({ page }) => {
  await openLongList(page, { height: 800 });

  // The second row sits low in the window under the add box and the cards.
  const second = page.getByTestId('task-row').filter({ hasText: farTitle(1) });
  let opened = await openMenu(page, second);
  expect(opened.box.y + opened.box.height).toBeLessThanOrEqual(opened.main.y + opened.main.height);
  await expectItemsSeen(opened.menu);
  await opened.menu.getByRole('menuitem', { name: 'Delete task' }).click();
  await expect(page.getByRole('dialog')).toContainText(`Delete "${farTitle(1)}"?`);
  await page.getByRole('button', { name: 'Cancel' }).click();

  // The last row wholly in view: its menu ends just above its button.
  const lastSeen = await page.getByTestId('task-row').evaluateAll((rows) => {
    const bottom = document.querySelector('main')!.getBoundingClientRect().bottom;
    const inView = rows.filter((r) => r.getBoundingClientRect().bottom <= bottom);
    return inView.at(-1)!.getAttribute('data-task-id')!;
  });
  const last = page.locator(`[data-testid="task-row"][data-task-id="${lastSeen}"]`);
  opened = await openMenu(page, last);
  const { at, box } = opened;
  expect(Math.abs(box.x + box.width - (at.x + at.width))).toBeLessThan(2);
  expect(box.y + box.height).toBeLessThanOrEqual(at.y);
  expect(at.y - (box.y + box.height)).toBeLessThan(12);
  expect(box.y).toBeGreaterThanOrEqual(opened.main.y);
  await expectItemsSeen(opened.menu);
});

test('in a window too short for the menu either way it is cut to fit and scrolls', async ({
  page,
}) => {
  await openLongList(page, { height: 420 });
  await focusList(page);
  for (let i = 0; i < 3; i++) await page.keyboard.press('j');
  await expectSelectedSeen(page, 2);
  const { menu, box, main } = await openMenu(page, selected(page));
  expect(box.y).toBeGreaterThanOrEqual(main.y);
  expect(box.y + box.height).toBeLessThanOrEqual(main.y + main.height);
  expect(await menu.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  // The last item is reached by scrolling the menu.
  await menu.getByRole('menuitem', { name: 'Delete task' }).click();
  await expect(page.getByRole('dialog')).toContainText(`Delete "${farTitle(2)}"?`);
});
