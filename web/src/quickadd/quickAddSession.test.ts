import { afterEach, describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell, uninstallFakeShell } from '../test/fakeShell';
import { PhysicalSize } from '../bridge/window';
import { loadQuickAddSession, quickAddHeight } from './quickAddSession';

describe('quickAddHeight', () => {
  // The base is measured from the physical inner size with the scale factor.
  it.each([
    [1, 0, 150 + 388],
    [1, 100, 150 + 112],
    [1, 500, 150 + 388],
    [2, 0, 150 + 388],
    [2, 100, 150 + 112],
    [2, 500, 150 + 388],
  ])('scale %d, menu %d px', (scale, menu, expected) => {
    const base = new PhysicalSize(520 * scale, 150 * scale).toLogical(scale).height;
    expect(base).toBe(150);
    expect(quickAddHeight(base, true, menu)).toBe(expected);
    expect(quickAddHeight(base, false, menu)).toBe(150);
  });

  it('takes the full room when no height was reported', () => {
    expect(quickAddHeight(150, true, undefined)).toBe(538);
  });
});

describe('loadQuickAddSession', () => {
  afterEach(uninstallFakeShell);
  const token = { org_id: 'o1', access_token: 'x', user_id: 'u' };

  it('answers the active organisation’s stored session', async () => {
    installFakeShell({ label: 'quickadd', activeOrg: 'o1', tokens: { o1: token } });
    await expect(loadQuickAddSession()).resolves.toMatchObject({ org_id: 'o1' });
    expect(fakeShell().callsOf('load_token')[0]?.args).toEqual({ orgId: 'o1' });
  });

  it('answers null without an active organisation, asking for no token', async () => {
    installFakeShell({ label: 'quickadd', activeOrg: null, tokens: { o1: token } });
    await expect(loadQuickAddSession()).resolves.toBeNull();
    expect(fakeShell().callsOf('load_token')).toEqual([]);
  });
});
