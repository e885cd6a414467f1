import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { marketingOrigin } from '../bridge/constants';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { renderInWindow } from '../test/render';
import { AppRoot } from './AppRoot';
import { SignInScreen, type SignInScreenProps } from './SignInScreen';
import { preloadViews } from './tabViews';
import { signedInToken } from '../test/tokens';

// The views in their own chunks render at once, as in a running shell after its first moments.
beforeAll(() => preloadViews());

const token = signedInToken();

const titleBarPresent = () =>
  expect(screen.getByRole('button', { name: 'Close' })).toBeInTheDocument();

function renderScreen(props: Partial<SignInScreenProps> = {}) {
  const handlers = { onSignIn: vi.fn(), onSignUp: vi.fn(), onCancel: vi.fn() };
  installFakeShell();
  render(<SignInScreen signingIn={false} {...handlers} {...props} />);
  return handlers;
}

describe('SignInScreen', () => {
  it('offers both buttons, the browser note and the free plan when signed out', async () => {
    const { onSignIn, onSignUp } = renderScreen();
    expect(screen.getByRole('heading', { name: 'Veltora Tasks' })).toBeInTheDocument();
    expect(
      screen.getByText('Your tasks and your agents, always a click away.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(
      screen.getByText(
        /open your browser, so your password is only ever typed on localhost:3001\./,
      ),
    ).toBeInTheDocument();
    expect(screen.getByText(/^Free plan available, no credit card needed\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await userEvent.click(screen.getByRole('button', { name: 'Create an account' }));
    expect(onSignIn).toHaveBeenCalledTimes(1);
    expect(onSignUp).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Cancel' })).not.toBeInTheDocument();
  });

  it('shows an error above the buttons', () => {
    renderScreen({ error: 'Sign-in failed a security check (state mismatch).' });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Sign-in failed a security check (state mismatch).');
    const signIn = screen.getByRole('button', { name: 'Sign in' });
    expect(alert.compareDocumentPosition(signIn) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('waits for the browser with only Cancel to press while signing in', async () => {
    const { onSignIn, onCancel } = renderScreen({ signingIn: true, error: 'old failure' });
    const waiting = screen.getByRole('button', { name: 'Waiting for your browser…' });
    expect(waiting).toBeDisabled();
    await userEvent.click(waiting);
    expect(onSignIn).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Create an account' })).not.toBeInTheDocument();
    expect(screen.queryByText(/Free plan available/)).not.toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(
      screen.getByText(
        'Finish signing in in the browser window that just opened. You can cancel and try again at any time.',
      ),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('opens the pricing page after sending its analytics event', async () => {
    renderScreen();
    const events: string[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail.event);
    window.addEventListener(TRACK_EVENT, listener);
    try {
      const pricing = screen.getByRole('button', { name: 'See pricing' });
      expect(pricing).toHaveAttribute('title', expect.stringContaining('localhost:3001/pricing'));
      await userEvent.click(pricing);
    } finally {
      window.removeEventListener(TRACK_EVENT, listener);
    }
    expect(events).toEqual(['pricing_opened']);
    await waitFor(() =>
      expect(fakeShell().state.openedUrls).toEqual([`${marketingOrigin}/pricing`]),
    );
  });
});

describe('AppRoot', () => {
  it('shows the loading line under the title bar until the session is restored', async () => {
    renderInWindow(<AppRoot />);
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    titleBarPresent();
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeEnabled();
    titleBarPresent();
  });

  it('shows the main shell for a stored session and the sign-in screen after signing out', async () => {
    renderInWindow(<AppRoot />, { shell: { activeOrg: 'org_1', tokens: { org_1: token } } });
    expect(await screen.findByText('Veltora Dev Workspace')).toBeInTheDocument();
    titleBarPresent();
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(fakeShell().state.tokens).toEqual({});
    expect(fakeShell().state.activeOrg).toBeNull();
  });

  it('goes to "signing-in" on Sign in and back without an error on Cancel', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    renderInWindow(<AppRoot />);
    // Discovery is held, so the screen stays in the signing-in state.
    fakeShell().answer('http.request', () => new Promise(() => undefined));
    await userEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('button', { name: 'Waiting for your browser…' })).toBeDisabled();
    titleBarPresent();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const panel = await screen.findByRole('button', { name: 'Sign in' });
    expect(panel).toBeEnabled();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(
      within(document.body).getByRole('button', { name: 'Create an account' }),
    ).toBeInTheDocument();
    expect(fakeShell().callsOf('cancel_oauth_listener')).toHaveLength(1);
  });
});
