import { expect, openPage, test } from './fixtures';

// The crash screen in the built page, with the real stylesheet.
test.describe('crash screen', () => {
  test('keeps a 36-pixel drag strip above the report', async ({ page }) => {
    // A stored session whose workspace name is not a text makes the main shell fail to render.
    await openPage(page, {
      activeOrg: 'org_1',
      tokens: {
        org_1: {
          access_token: 'token',
          expires_at: Date.now() + 3_600_000,
          org_id: 'org_1',
          org_name: { broken: true },
          user_id: 'u1',
          email: 'dana@example.test',
          client_id: 'client',
        },
      },
    });
    const strip = page.getByTestId('crash-drag-strip');
    await expect(strip).toBeVisible();
    const box = await strip.boundingBox();
    expect(box?.height).toBe(36);
  });
});
