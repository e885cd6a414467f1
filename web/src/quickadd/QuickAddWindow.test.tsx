import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { StoredToken } from '../bridge/types';
import type { RestClient } from '../data/rest/client';
import type { Project } from '../data/taskModel';
import { makeProject } from '../data/testSupport';
import { getDefaultProjectId } from '../data/local/defaultProject';
import { WINDOW_FOCUS_EVENT } from '../bridge/window';
import { fakeShell, installFakeShell, type FakeShellOptions } from '../test/fakeShell';
import { focusLossGraceMs, QuickAddWindow } from './QuickAddWindow';

const token = (org: string): StoredToken =>
  ({ org_id: org, access_token: `t-${org}`, user_id: 'u1' }) as unknown as StoredToken;
const project = (id: string, name: string, status = 'ACTIVE') =>
  makeProject(id, name, { status, color: null });

interface FakeClient {
  listProjects: Mock<() => Promise<{ projects: Project[]; total: number }>>;
  createTask: Mock<(input: Record<string, unknown>) => Promise<unknown>>;
}

function client(projects: Project[] = [project('p1', 'Inbox')]): FakeClient {
  return {
    listProjects: vi.fn(() => Promise.resolve({ projects, total: projects.length })),
    createTask: vi.fn((_input: Record<string, unknown>) => Promise.resolve({ id: 'new' })),
  };
}

function open(shell: FakeShellOptions, fake: FakeClient | ((t: StoredToken) => FakeClient)) {
  installFakeShell({ label: 'quickadd', innerSize: { width: 520, height: 150 }, ...shell });
  const factory = typeof fake === 'function' ? fake : () => fake;
  return render(<QuickAddWindow createClient={(t) => factory(t) as unknown as RestClient} />);
}

const signedIn = { activeOrg: 'o1', tokens: { o1: token('o1') } };
const input = () => screen.getByPlaceholderText('Add a task, then press Enter');

afterEach(() => localStorage.clear());

describe('QuickAddWindow', () => {
  it('says "Loading…" first, then the sign-in text without a session', async () => {
    open({ activeOrg: null }, client());
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(
      await screen.findByText('Sign in to Veltora Tasks first, then this quick-add works.'),
    ).toBeInTheDocument();
  });

  it('creates with exactly the five fields, then resizes back and hides', async () => {
    const fake = client();
    open(signedIn, fake);
    await screen.findByRole('button', { name: 'Project' });
    expect(input()).toHaveFocus();
    fireEvent.change(input(), { target: { value: 'Weed tomorrow !!' } });
    fireEvent.keyDown(input(), { key: 'Tab' });
    fireEvent.keyDown(input(), { key: 'Enter' });
    await waitFor(() => expect(fakeShell().state.quickAddHidden).toBe(1));
    const sent = fake.createTask.mock.calls[0]?.[0] ?? {};
    expect(Object.keys(sent).sort()).toEqual(
      ['description', 'dueDate', 'priority', 'projectId', 'title'].sort(),
    );
    expect(sent).toMatchObject({ projectId: 'p1', title: 'Weed', priority: 'HIGH' });
    expect(fakeShell().window.innerSize).toEqual({ width: 520, height: 150 });
  });

  it('a failed create shows the error and the window stays', async () => {
    const fake = client();
    fake.createTask.mockRejectedValueOnce(new Error('Your session expired.'));
    open(signedIn, fake);
    await screen.findByRole('button', { name: 'Project' });
    fireEvent.change(input(), { target: { value: 'Keep' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(await screen.findByRole('alert')).toHaveTextContent('Your session expired.');
    expect(fakeShell().state.quickAddHidden).toBe(0);
    expect(input()).toHaveValue('Keep');
  });

  it.each([
    [1, { width: 520, height: 150 }, { width: 520, height: 538 }],
    [2, { width: 1040, height: 300 }, { width: 1040, height: 1076 }],
  ])('grows for the open menu and shrinks back (scale %d)', async (scale, size, grown) => {
    open({ ...signedIn, scaleFactor: scale, innerSize: size }, client());
    await screen.findByRole('button', { name: 'Project' });
    // jsdom lays nothing out, so the menu reports no height and the window takes the full room.
    fireEvent.click(screen.getByRole('button', { name: 'Project' }));
    await waitFor(() => expect(fakeShell().window.innerSize).toEqual(grown));
    expect(screen.getByTestId('quickadd')).toHaveClass('justify-start');
    fireEvent.keyDown(screen.getByPlaceholderText('Search projects…'), { key: 'Escape' });
    await waitFor(() => expect(fakeShell().window.innerSize).toEqual(size));
  });

  it('focus gained reloads the session; focus lost and Escape hide', async () => {
    const fake = client();
    open(signedIn, fake);
    await screen.findByRole('button', { name: 'Project' });
    expect(fake.listProjects).toHaveBeenCalledTimes(1);
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, true));
    await waitFor(() => expect(fake.listProjects).toHaveBeenCalledTimes(2));
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, false));
    await waitFor(() => expect(fakeShell().state.quickAddHidden).toBe(1));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(fakeShell().state.quickAddHidden).toBe(2));
  });

  it('a focus that comes back at once (the hotkey held) does not hide the window', async () => {
    const fake = client();
    open(signedIn, fake);
    await screen.findByRole('button', { name: 'Project' });
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, false));
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, true));
    await waitFor(() => expect(fake.listProjects).toHaveBeenCalledTimes(2));
    await new Promise((r) => setTimeout(r, focusLossGraceMs + 100));
    expect(fakeShell().state.quickAddHidden).toBe(0);
  });

  it('a failed project load without a list shows the retry hint', async () => {
    const fake = client();
    fake.listProjects.mockRejectedValue(new Error('down'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    open(signedIn, fake);
    expect(
      await screen.findByText(
        'Could not load your projects. Close this and press the hotkey again to retry.',
      ),
    ).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('[quick-add] project list fetch failed:', expect.any(Error));
  });

  it('keeps the list of the same organisation when a reload fails', async () => {
    const fake = client();
    open(signedIn, fake);
    await screen.findByRole('button', { name: 'Project' });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.listProjects.mockRejectedValueOnce(new Error('blip'));
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, true));
    await waitFor(() => expect(fake.listProjects).toHaveBeenCalledTimes(2));
    expect(screen.queryByText(/Could not load your projects/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Project' })).toHaveTextContent('Inbox');
  });

  it('a slower, older load never overwrites a newer one', async () => {
    let releaseFirst: (v: unknown) => void = () => undefined;
    const first = new Promise((r) => {
      releaseFirst = r;
    });
    let calls = 0;
    const fake = client();
    fake.listProjects.mockImplementation(() => {
      calls += 1;
      if (calls === 1) {
        return first.then(() => ({ projects: [project('old', 'Old list')], total: 1 }));
      }
      return Promise.resolve({ projects: [project('new', 'New list')], total: 1 });
    });
    open(signedIn, fake);
    await waitFor(() => expect(calls).toBe(1));
    act(() => fakeShell().emit(WINDOW_FOCUS_EVENT, true));
    expect(await screen.findByRole('button', { name: 'Project' })).toHaveTextContent('New list');
    await act(() => {
      releaseFirst(null);
      return first;
    });
    expect(screen.getByRole('button', { name: 'Project' })).toHaveTextContent('New list');
  });

  it('offers the default project even when it is completed, and moves a legacy default', async () => {
    localStorage.setItem('veltora.settings', JSON.stringify({ legacyDefaultProjectId: 'done' }));
    open(signedIn, client([project('p1', 'Inbox'), project('done', 'Finished', 'COMPLETED')]));
    expect(await screen.findByRole('button', { name: 'Project' })).toHaveTextContent('Finished');
    expect(getDefaultProjectId('o1')).toBe('done');
  });
});
