import { useQueryClient } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { useCompanionHost } from './bridge/companionHost';
import { createQueryClient } from './queryClient';
import { fakeShell, installFakeShell } from './test/fakeShell';
import { WindowSwitch } from './WindowSwitch';
import { preloadViews } from './mainShell/tabViews';

// The views in their own chunks render at once, as in a running shell after its first moments.
beforeAll(() => preloadViews());

// What the quick-add window finds above itself; swapped in for the real page below.
const probe = vi.hoisted(() => ({ queryClient: 'unchecked', host: 'unchecked', crash: false }));

vi.mock('./quickadd/QuickAddWindow', () => ({
  QuickAddWindow() {
    try {
      useQueryClient();
      probe.queryClient = 'present';
    } catch {
      probe.queryClient = 'absent';
    }
    probe.host = useCompanionHost().appBaseUrl ? 'present' : 'absent';
    if (probe.crash) throw new Error('quick add broke');
    return <p data-testid="quickadd-probe">quick add</p>;
  },
}));

describe('WindowSwitch', () => {
  it('shows the main window’s root under the title bar once the session is read', async () => {
    installFakeShell();
    render(<WindowSwitch label="main" queryClient={createQueryClient()} />);
    expect(screen.getByRole('button', { name: 'Close' })).toBeInTheDocument();
    expect(await screen.findByRole('heading', { name: 'Veltora Tasks' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    expect(fakeShell().callsOf('get_active_org')).toHaveLength(1);
  });

  it('asks once and shows the failure when the session cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell({ answers: { get_active_org: { error: 'secure store unavailable' } } });
    render(<WindowSwitch label="main" queryClient={createQueryClient()} />);
    expect(await screen.findByRole('alert')).toHaveTextContent('secure store unavailable');
    expect(fakeShell().callsOf('get_active_org')).toHaveLength(1);
  });

  it('renders the quick-add window with the host adapter and without a query client', () => {
    installFakeShell({ label: 'quickadd' });
    render(<WindowSwitch label="quickadd" queryClient={createQueryClient()} />);
    expect(screen.getByTestId('quickadd-probe')).toBeInTheDocument();
    expect(probe).toMatchObject({ queryClient: 'absent', host: 'present' });
    expect(screen.queryByRole('button', { name: 'Close' })).not.toBeInTheDocument();
    expect(fakeShell().calls).toEqual([]);
  });

  it('shows the compact crash screen when the quick-add window fails to render', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const quiet = (e: Event) => e.preventDefault();
    window.addEventListener('error', quiet);
    probe.crash = true;
    try {
      render(<WindowSwitch label="quickadd" queryClient={createQueryClient()} />);
      expect(
        screen.getByRole('heading', { name: 'Veltora Tasks hit an error' }),
      ).toBeInTheDocument();
      expect(screen.queryByText(/If reloading does not help/)).not.toBeInTheDocument();
    } finally {
      probe.crash = false;
      window.removeEventListener('error', quiet);
    }
  });
});
