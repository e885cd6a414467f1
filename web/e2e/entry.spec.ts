import { expect, openPage, test } from './fixtures';

test.describe('page entry', () => {
  test('the main window shows the sign-in screen once it has read the session', async ({
    page,
  }) => {
    const shell = await openPage(page, { label: 'main' });
    await expect(page.getByRole('heading', { name: 'Veltora Tasks' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    await expect(page.getByRole('button', { name: 'Maximize' })).toBeVisible();
    // Only the components talk to the shell: the session and the title bar's window state.
    await expect
      .poll(async () => (await shell.calls()).map((c) => c.cmd).sort())
      .toEqual(['event.listen', 'get_active_org', 'window.is_maximized']);
    expect(shell.problems).toEqual([]);
  });

  test('the quick-add window renders without a query client and reads only the session', async ({
    page,
  }) => {
    const shell = await openPage(page, { label: 'quickadd', activeOrg: null });
    await expect(page.getByTestId('quickadd')).toBeVisible();
    await expect(
      page.getByText('Sign in to Veltora Tasks first, then this quick-add works.'),
    ).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Veltora Tasks' })).toHaveCount(0);
    // No title bar and no crash screen either.
    await expect(page.getByRole('button', { name: 'Close' })).toHaveCount(0);
    await expect(page.getByText('Veltora Tasks hit an error')).toHaveCount(0);
    const cmds = new Set((await shell.calls()).map((c) => c.cmd));
    expect([...cmds].filter((c) => !c.startsWith('window.') && c !== 'event.listen')).toEqual([
      'get_active_org',
    ]);
    expect(shell.problems).toEqual([]);
  });

  test('a page without window metadata falls back to the main window', async ({ page }) => {
    await openPage(page, { label: null });
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    await expect(page.getByTestId('quickadd')).toHaveCount(0);
  });

  test('the page is the built document with its policy', async ({ page }) => {
    const shell = await openPage(page);
    await expect(page).toHaveTitle('Veltora Tasks');
    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.getAttribute('content'),
      policy: document
        .querySelector('meta[http-equiv="Content-Security-Policy"]')
        ?.getAttribute('content'),
      scripts: Array.from(document.scripts).map((s) => ({
        type: s.type,
        crossOrigin: s.crossOrigin,
        path: new URL(s.src).pathname,
        inline: !s.src,
      })),
      styles: Array.from(document.querySelectorAll('link[rel="stylesheet"]')).map((l) => ({
        crossOrigin: (l as HTMLLinkElement).crossOrigin,
        path: new URL((l as HTMLLinkElement).href).pathname,
      })),
      bodyChildren: Array.from(document.body.children).map((c) => `${c.tagName}#${c.id}`),
    }));
    expect(doc).toMatchObject({
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      bodyChildren: ['DIV#root'],
    });
    expect(doc.policy).toContain("default-src 'self'");
    expect(doc.policy).toContain("base-uri 'none'");
    expect(doc.scripts).toEqual([
      {
        type: 'module',
        crossOrigin: 'anonymous',
        path: expect.stringMatching(/^\/assets\/index-[\w-]{8}\.js$/),
        inline: false,
      },
    ]);
    expect(doc.styles).toEqual([
      { crossOrigin: 'anonymous', path: expect.stringMatching(/^\/assets\/index-[\w-]{8}\.css$/) },
    ]);
    expect(shell.problems).toEqual([]);
  });

  test('the Inter font loads under the page policy', async ({ page }) => {
    const shell = await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    // The faces load on first use; ask for the Latin one explicitly.
    const loaded = await page.evaluate(async () => {
      const faces = await document.fonts.load('16px "Inter Variable"', 'Veltora');
      return faces.map((f) => f.status);
    });
    expect(loaded).toEqual(['loaded']);
    expect(shell.problems).toEqual([]);
  });

  test('the page policy blocks inline scripts and unlisted connections', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    const outcome = await page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push(e.effectiveDirective),
      );
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      // Never leaves the browser: the policy refuses it before any lookup.
      const fetched = await fetch('https://elsewhere.veltora.example/x').then(
        () => 'fetched',
        () => 'refused',
      );
      await new Promise((resolve) => setTimeout(resolve, 50));
      return {
        inlineRan: (window as { __inlineRan?: boolean }).__inlineRan === true,
        fetched,
        violations: violations.sort(),
      };
    });
    expect(outcome).toEqual({
      inlineRan: false,
      fetched: 'refused',
      violations: ['connect-src', 'script-src-elem'],
    });
  });
});
