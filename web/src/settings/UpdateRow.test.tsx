import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetUpdaterAvailability } from '../bridge/updates';
import { progressEventName } from '../shell/updater';
import { fakeShell, installFakeShell, type FakeShellOptions } from '../test/fakeShell';
import { renderInWindow } from '../test/render';
import { UpdateRow } from './UpdateRow';

beforeEach(() => resetUpdaterAvailability());

const status = () => screen.getByRole('status');

/** The row with a shell whose download waits for the test to play the recorded events. */
function renderRow(options: FakeShellOptions = {}) {
  installFakeShell({ update: { version: '2.1.0' }, ...options });
  let finish: (error?: string) => void = () => undefined;
  fakeShell().answer(
    'updater.download_and_install',
    () =>
      new Promise((resolve, reject) => {
        finish = (error) => (error === undefined ? resolve(null) : reject(error));
      }),
  );
  const view = renderInWindow(<UpdateRow />, { shell: false, queryClient: null });
  return {
    ...view,
    play: (payload: unknown) => act(() => fakeShell().emit(progressEventName(1), payload)),
    finish: (error?: string) => act(() => finish(error)),
  };
}

async function checkAndInstall() {
  await userEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
  expect(status()).toHaveTextContent('Version 2.1.0 is available.');
  await userEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
  await waitFor(() => expect(fakeShell().callsOf('updater.download_and_install')).toHaveLength(1));
}

describe('UpdateRow', () => {
  it('renders nothing where the install cannot update itself', async () => {
    installFakeShell({ updaterAvailable: false });
    const { container } = renderInWindow(<UpdateRow />, { shell: false, queryClient: null });
    await waitFor(() => expect(fakeShell().callsOf('updater_available')).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(container).toBeEmptyDOMElement();
  });

  it('says so when the running version is the latest', async () => {
    renderRow({ update: null });
    expect(await screen.findByRole('status')).toHaveTextContent('Veltora Tasks can update itself.');
    await userEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(status()).toHaveTextContent('You are on the latest version.');
  });

  it('downloads with progress from the shell events, then restarts', async () => {
    const row = renderRow();
    await checkAndInstall();
    expect(status()).toHaveTextContent('Downloading version 2.1.0...');
    expect(screen.getByRole('button', { name: 'Checking...' })).toBeDisabled();
    row.play({ event: 'Started', data: { contentLength: 4000 } });
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
    row.play({ event: 'Progress', data: { chunkLength: 1000 } });
    expect(status()).toHaveTextContent('Downloading version 2.1.0, 25%');
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    row.play({ event: 'Progress', data: { chunkLength: 3000 } });
    row.play({ event: 'Finished' });
    expect(status()).toHaveTextContent('Downloading version 2.1.0, 100%');
    row.finish();
    // A successful restart never answers: the page goes away with the old process.
    await waitFor(() => expect(fakeShell().state.restarts).toBe(1));
    expect(status()).toHaveTextContent('Downloading version 2.1.0, 100%');
  });

  it('shows the install step once the restart call returns', async () => {
    const row = renderRow({ answers: { 'process.restart': { result: null } } });
    await checkAndInstall();
    row.finish();
    await waitFor(() =>
      expect(status()).toHaveTextContent('Installing. Veltora Tasks will restart itself.'),
    );
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });

  it('without a reported size shows no bar until the final 100', async () => {
    const row = renderRow();
    await checkAndInstall();
    row.play({ event: 'Started', data: { contentLength: null } });
    row.play({ event: 'Progress', data: { chunkLength: 5000 } });
    expect(status()).toHaveTextContent('Downloading version 2.1.0...');
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
    row.play({ event: 'Finished' });
    expect(status()).toHaveTextContent('Downloading version 2.1.0, 100%');
  });

  it('a failed signature shows its text and offers a new check', async () => {
    const row = renderRow();
    await checkAndInstall();
    row.play({ event: 'Started', data: { contentLength: 10 } });
    row.finish('updater: minisign signature verification failed');
    await waitFor(() =>
      expect(status()).toHaveTextContent(
        'This update failed its signature check and was not installed. Please report this.',
      ),
    );
    expect(fakeShell().state.restarts).toBe(0);
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(status()).toHaveTextContent('Version 2.1.0 is available.');
    expect(fakeShell().callsOf('updater.check')).toHaveLength(2);
  });

  it('a failed check shows the connection text', async () => {
    renderRow({ answers: { 'updater.check': { error: 'error sending request for url' } } });
    await userEvent.click(await screen.findByRole('button', { name: 'Check for updates' }));
    expect(status()).toHaveTextContent(
      'Could not reach the update server. Check your connection and try again.',
    );
  });

  it('an install whose restart fails asks for a manual restart, with no button', async () => {
    const row = renderRow({ answers: { 'process.restart': { error: 'exec failed' } } });
    await checkAndInstall();
    row.finish();
    await waitFor(() =>
      expect(status()).toHaveTextContent(
        'Version 2.1.0 is installed. Quit and reopen Veltora Tasks to finish.',
      ),
    );
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });
});
