import { DEV_ACCESS_TOKEN, DEV_BACKEND, DEV_ORG_ID, expect, openPage, test } from './fixtures';

// The test kit itself: the fake shell's HTTP facility and fetch_bytes reach the development back
// end from inside the page, as the real shell does for the program.
test.describe('fake shell over the development back end', () => {
  test('carries an HTTP request through the http.fetch commands', async ({ page }) => {
    await openPage(page);
    const result = await page.evaluate(async (origin) => {
      const ipc = window.__VELTORA_IPC__!;
      const rid = (await ipc.invoke('http.fetch', {
        url: `${origin}/__dev/health`,
        method: 'GET',
        headers: [['accept', 'application/json']],
        bodyBase64: null,
      })) as number;
      const head = (await ipc.invoke('http.fetch_send', { rid })) as {
        status: number;
        rid: number;
      };
      const parts: number[] = [];
      for (;;) {
        const chunk = (await ipc.invoke('http.fetch_read_body', { rid: head.rid })) as ArrayBuffer;
        if (chunk.byteLength === 0) break;
        parts.push(...new Uint8Array(chunk));
      }
      return {
        status: head.status,
        body: JSON.parse(new TextDecoder().decode(new Uint8Array(parts))) as unknown,
      };
    }, DEV_BACKEND);
    expect(result).toMatchObject({ status: 200, body: { ok: true } });
  });

  test('refuses URLs outside its HTTP scope, naming them', async ({ page }) => {
    await openPage(page);
    const refusal = await page.evaluate(() =>
      window
        .__VELTORA_IPC__!.invoke('http.fetch', {
          url: 'https://elsewhere.example.test/x',
          method: 'GET',
          headers: [],
          bodyBase64: null,
        })
        .catch((text: unknown) => text),
    );
    expect(refusal).toBe('URL https://elsewhere.example.test/x is not allowed by the HTTP scope');
  });

  test('downloads bytes with fetch_bytes', async ({ page }) => {
    await openPage(page);
    const outcome = await page.evaluate(
      async ([origin, org, token]) => {
        const ipc = window.__VELTORA_IPC__!;
        const logo = (await ipc.invoke('fetch_bytes', {
          url: `${origin}/api/organizations/${org}/logo`,
          authorization: `Bearer ${token}`,
        })) as ArrayBuffer;
        const refusal = (url: string) =>
          ipc
            .invoke('fetch_bytes', { url, authorization: `Bearer ${token}` })
            .catch((text: unknown) => text);
        return {
          signature: Array.from(new Uint8Array(logo).slice(1, 4)),
          missing: await refusal(`${origin}/api/no-such-thing`),
          outside: await refusal('https://elsewhere.example.test/file'),
        };
      },
      [DEV_BACKEND, DEV_ORG_ID, DEV_ACCESS_TOKEN] as const,
    );
    // "PNG" after the first byte of the file signature.
    expect(outcome).toEqual({
      signature: [0x50, 0x4e, 0x47],
      missing: 'fetch_bytes: HTTP 404',
      outside: 'fetch_bytes: url not in the allowlist: https://elsewhere.example.test/file',
    });
  });
});

test.describe('fixed time', () => {
  test('the page runs at the installed time in UTC by default', async ({ page }) => {
    await openPage(page, { clockAt: '2025-03-10T23:30:00Z' });
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeVisible();
    const now = await page.evaluate(() => ({
      iso: new Date().toISOString().slice(0, 16),
      offset: new Date().getTimezoneOffset(),
      zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    }));
    expect(now).toEqual({ iso: '2025-03-10T23:30', offset: 0, zone: 'UTC' });
    await page.clock.fastForward('01:00:00');
    expect(await page.evaluate(() => new Date().toISOString().slice(0, 13))).toBe('2025-03-11T00');
  });

  test.describe('in another zone', () => {
    test.use({ timezoneId: 'Pacific/Auckland' });
    test('local dates follow the zone', async ({ page }) => {
      await openPage(page, { clockAt: '2025-03-10T23:30:00Z' });
      const local = await page.evaluate(() => new Date().toLocaleDateString('en-CA'));
      expect(local).toBe('2025-03-11');
    });
  });
});
