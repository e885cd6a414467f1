import { expect, openPage, test } from './fixtures';

const settings = (record: object) => ({ 'veltora.settings': JSON.stringify(record) });

test.describe('styles and theme', () => {
  test('the page uses the program’s type scale and the Inter font', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    const styles = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return {
        root: getComputedStyle(document.documentElement).fontSize,
        body: body.fontSize,
        family: body.fontFamily.split(',')[0],
        userSelect: body.userSelect,
        rootPosition: getComputedStyle(document.getElementById('root')!).position,
      };
    });
    expect(styles).toEqual({
      root: '18px',
      body: '17px',
      family: '"Inter Variable"',
      userSelect: 'none',
      rootPosition: 'fixed',
    });
  });

  test('the dark class switches the body and primary colours', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    const colours = () =>
      page.evaluate(() => {
        const probe = document.createElement('button');
        probe.className = 'bg-primary';
        document.body.append(probe);
        const out = {
          body: getComputedStyle(document.body).backgroundColor,
          text: getComputedStyle(document.body).color,
          primary: getComputedStyle(probe).backgroundColor,
        };
        probe.remove();
        return out;
      });
    expect(await colours()).toEqual({
      body: 'rgb(255, 255, 255)',
      text: 'rgb(15, 23, 42)',
      primary: 'rgb(79, 70, 229)',
    });
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    expect(await colours()).toEqual({
      body: 'rgb(2, 6, 23)',
      text: 'rgb(241, 245, 249)',
      primary: 'rgb(99, 91, 255)',
    });
  });

  for (const label of ['main', 'quickadd']) {
    test(`the saved theme is applied at load in the ${label} window`, async ({ page }) => {
      await openPage(page, { label, storage: settings({ theme: 'dark' }) });
      await expect(page.locator('html')).toHaveClass(/(^|\s)dark(\s|$)/);
      await expect(page.locator('html')).toHaveCSS('color-scheme', 'dark');
    });
  }

  test('the system appearance decides for "system"', async ({ page }) => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await openPage(page, { storage: settings({ theme: 'system' }) });
    await expect(page.locator('html')).toHaveClass(/(^|\s)dark(\s|$)/);
  });

  test('a corrupt settings record still gives a working page', async ({ page }) => {
    const shell = await openPage(page, { storage: { 'veltora.settings': '{"theme": dark' } });
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    await expect(page.locator('html')).not.toHaveClass(/dark/);
    expect(shell.problems).toEqual([]);
  });

  test('every weight class renders at 400', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    const weights = await page.evaluate(() =>
      ['font-semibold', 'font-bold', 'font-medium', 'font-normal'].map((cls) => {
        const heading = document.createElement('h2');
        heading.className = cls;
        heading.textContent = 'Heading';
        document.body.append(heading);
        const weight = getComputedStyle(heading).fontWeight;
        heading.remove();
        return weight;
      }),
    );
    expect(weights).toEqual(['400', '400', '400', '400']);
  });
});

test.describe('context menu', () => {
  for (const label of ['main', 'quickadd']) {
    test(`the browser menu appears only in editable fields (${label})`, async ({ page }) => {
      await openPage(page, { label });
      await page.evaluate(() => {
        const box = document.createElement('div');
        box.style.cssText = 'position:fixed;top:200px;left:10px;z-index:50;background:white';
        box.innerHTML =
          '<p id="text">Plain text</p><input id="field" value="edit me">' +
          '<input id="check" type="checkbox"><textarea id="area"></textarea>';
        document.body.append(box);
        (window as unknown as { __menus: string[] }).__menus = [];
        window.addEventListener('contextmenu', (e) => {
          const id = (e.target as Element).id;
          (window as unknown as { __menus: string[] }).__menus.push(`${id}:${e.defaultPrevented}`);
        });
      });
      for (const id of ['text', 'field', 'check', 'area']) {
        await page.locator(`#${id}`).click({ button: 'right' });
      }
      await page.mouse.click(600, 40, { button: 'right' });
      const menus = await page.evaluate(() => (window as unknown as { __menus: string[] }).__menus);
      expect(menus.slice(0, 4)).toEqual(['text:true', 'field:false', 'check:true', 'area:false']);
      expect(menus[4]).toMatch(/:true$/);
    });
  }
});

test.describe('error capture', () => {
  test('errors outside rendering are recorded and the page goes on', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new TypeError('late failure');
      });
      void Promise.reject('nobody listened');
    });
    await expect
      .poll(() =>
        page.evaluate(() =>
          (
            JSON.parse(localStorage.getItem('veltora-tasks:errors') ?? '[]') as {
              kind: string;
              message: string;
            }[]
          ).map((e) => `${e.kind}: ${e.message}`),
        ),
      )
      .toEqual(['unhandledrejection: nobody listened', 'error: TypeError: late failure']);
    await expect(page.getByRole('heading', { name: 'Veltora Tasks', exact: true })).toBeVisible();
  });
});
