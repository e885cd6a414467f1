import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createQueryClient } from './queryClient';
import { fakeShell, installFakeShell } from './test/fakeShell';
import { WindowSwitch } from './WindowSwitch';

describe('WindowSwitch', () => {
  it('shows the main screen with the shell’s version', async () => {
    installFakeShell({ version: '0.3.31' });
    render(<WindowSwitch label="main" queryClient={createQueryClient()} />);
    expect(screen.getByRole('heading', { name: 'Veltora Tasks' })).toBeInTheDocument();
    expect(screen.getByTestId('window-label')).toHaveTextContent('main');
    expect(await screen.findByText('0.3.31')).toHaveAttribute('data-testid', 'app-version');
    expect(fakeShell().callsOf('app.version')).toHaveLength(1);
  });

  it('asks once and does not retry when the version cannot be read', async () => {
    installFakeShell({ answers: { 'app.version': { error: 'app.version not allowed' } } });
    render(<WindowSwitch label="main" queryClient={createQueryClient()} />);
    expect(await screen.findByText('unknown')).toHaveAttribute('data-testid', 'app-version');
    expect(fakeShell().callsOf('app.version')).toHaveLength(1);
  });

  it('shows the quick-add screen without asking the shell anything', () => {
    installFakeShell({ label: 'quickadd' });
    render(<WindowSwitch label="quickadd" queryClient={createQueryClient()} />);
    expect(screen.getByTestId('quickadd-placeholder')).toHaveTextContent('quickadd');
    expect(screen.queryByRole('heading', { name: 'Veltora Tasks' })).not.toBeInTheDocument();
    expect(fakeShell().calls).toEqual([]);
  });
});
