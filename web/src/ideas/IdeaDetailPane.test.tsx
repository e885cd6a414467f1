import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { normalizeIdea, type Idea } from '../data/ideaModel';
import { makeProject } from '../data/testSupport';
import { recordingHost, renderInWindow, testQueryClient } from '../test/render';
import { IdeaDetailPane, type IdeaDetailPaneProps } from './IdeaDetailPane';

const me = 'usr_dana';

function idea(fields: Record<string, unknown> = {}): Idea {
  return normalizeIdea({
    id: 'ida_1',
    title: 'Dark theme',
    description: null,
    status: 'NEW',
    projectId: null,
    visibility: 'PRIVATE',
    updateRevision: 3,
    createdById: me,
    createdAt: '2026-12-01T10:00:00Z',
    ...fields,
  });
}

const website = makeProject('prj_web', 'Website', { color: '#22c55e' });

const feedbackJson = JSON.stringify({
  critique: 'Promising but thin.',
  questions: ['Who asked for this?'],
  recommendedRoute: 'park',
  routeReason: 'It needs more thought.',
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeClient(start: Idea) {
  let current = start;
  return {
    get current() {
      return current;
    },
    set current(next: Idea) {
      current = next;
    },
    getIdea: vi.fn((_id: string) => Promise.resolve(current)),
    updateIdea: vi.fn((_id: string, changes: Record<string, unknown>) => {
      const fields: Partial<Idea> = {};
      if ('title' in changes) fields.title = changes.title as string;
      if ('description' in changes) fields.description = changes.description as string | null;
      if ('status' in changes) fields.status = changes.status as Idea['status'];
      current = { ...current, ...fields, updateRevision: current.updateRevision + 1 };
      return Promise.resolve(current);
    }),
    ideaFeedback: vi.fn((_id: string) => {
      current = {
        ...current,
        aiFeedback: feedbackJson,
        updateRevision: current.updateRevision + 1,
      };
      return Promise.resolve({ feedback: JSON.parse(feedbackJson) as unknown, idea: current });
    }),
    promoteIdea: vi.fn((_id: string, input: { target: 'task'; projectId: string }) => {
      current = { ...current, status: 'PROMOTED', projectId: input.projectId };
      return Promise.resolve({ target: 'task', idea: current });
    }),
    deleteIdea: vi.fn((_id: string) => Promise.resolve()),
  };
}

let events: TrackDetail[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

function renderPane(
  client: ReturnType<typeof fakeClient>,
  props: Partial<IdeaDetailPaneProps> = {},
) {
  const queryClient = testQueryClient();
  const invalidate = vi.spyOn(queryClient, 'invalidateQueries');
  const onClose = vi.fn();
  const onPromoted = vi.fn();
  const host = recordingHost();
  const view = renderInWindow(
    <IdeaDetailPane
      client={client}
      orgId="org_1"
      projects={[website]}
      ideaId="ida_1"
      onClose={onClose}
      onPromoted={onPromoted}
      myUserId={me}
      {...props}
    />,
    { shell: false, queryClient, host },
  );
  return {
    ...view,
    host,
    onClose,
    onPromoted,
    get invalidated() {
      return invalidate.mock.calls.map(([filters]) => filters?.queryKey);
    },
  };
}

const statusButton = (name: string) =>
  within(screen.getByRole('group', { name: 'Change status' })).getByRole('button', { name });

describe('IdeaDetailPane', () => {
  it('runs feedback and a status change side by side, each with its own busy flag', async () => {
    const client = fakeClient(idea());
    const feedback = deferred<Awaited<ReturnType<typeof client.ideaFeedback>>>();
    client.ideaFeedback.mockImplementationOnce(() => feedback.promise);
    const view = renderPane(client);

    await userEvent.click(await screen.findByRole('button', { name: 'Get AI feedback' }));
    expect(screen.getByRole('button', { name: '…' })).toBeDisabled();
    // The long AI request leaves the other actions free.
    expect(statusButton('Exploring')).toBeEnabled();
    await userEvent.click(statusButton('Exploring'));
    expect(client.updateIdea).toHaveBeenCalledWith('ida_1', {
      status: 'EXPLORING',
      expectedUpdateRevision: 3,
    });
    // The answer goes straight into the detail; the moves from EXPLORING follow.
    expect(await screen.findByText('Exploring', { selector: '[data-status]' })).toBeVisible();
    expect(statusButton('Parked')).toBeEnabled();
    expect(screen.getByRole('button', { name: '…' })).toBeDisabled();

    const withFeedback = { ...client.current, aiFeedback: feedbackJson, updateRevision: 5 };
    client.current = withFeedback;
    await act(async () => {
      feedback.resolve({ feedback: {}, idea: withFeedback });
      await feedback.promise;
    });
    expect(await screen.findByText('Promising but thin.')).toBeVisible();
    expect(screen.getByRole('button', { name: 'Re-run' })).toBeEnabled();
    expect(screen.getByRole('listitem')).toHaveTextContent('Who asked for this?');
    expect(screen.getByText('Park it for now').tagName).toBe('B');

    expect(events.map((e) => e.event)).toEqual(['idea_feedback']);
    expect(view.invalidated).toContainEqual(['ideas', 'org_1']);
  });

  it('shows a revision conflict, reloads the idea and keeps the typed title to save again', async () => {
    const client = fakeClient(idea());
    client.updateIdea.mockImplementationOnce(() => {
      // Someone renamed it in the meantime.
      client.current = { ...client.current, title: 'Dark mode', updateRevision: 4 };
      return Promise.reject({
        status: 409,
        code: 'REVISION_CONFLICT',
        message: 'Someone else changed this idea in the meantime. Reload it and try again.',
      });
    });
    renderPane(client);

    const title = await screen.findByRole('textbox', { name: 'Idea title' });
    await userEvent.clear(title);
    await userEvent.type(title, 'Dark theme for night owls{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Someone else changed this idea in the meantime. Reload it and try again.',
    );
    await waitFor(() => expect(client.getIdea).toHaveBeenCalledTimes(2));
    expect(title).toHaveValue('Dark theme for night owls');

    // Leaving the field again saves it against the reloaded revision.
    fireEvent.focus(title);
    fireEvent.blur(title);
    await waitFor(() =>
      expect(client.updateIdea).toHaveBeenLastCalledWith('ida_1', {
        title: 'Dark theme for night owls',
        expectedUpdateRevision: 4,
      }),
    );
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(events.map((e) => e.event)).toEqual(['idea_edited']);
  });

  it('sends a description only when it changed; an untouched empty one sends nothing', async () => {
    const client = fakeClient(idea({ description: null }));
    renderPane(client);
    const description = await screen.findByRole('textbox', { name: 'Idea description' });

    fireEvent.focus(description);
    fireEvent.blur(description);
    await userEvent.type(description, 'x');
    await userEvent.clear(description);
    fireEvent.blur(description);
    expect(client.updateIdea).not.toHaveBeenCalled();

    await userEvent.type(description, 'For people who work late');
    fireEvent.blur(description);
    await waitFor(() =>
      expect(client.updateIdea).toHaveBeenCalledWith('ida_1', {
        description: 'For people who work late',
        expectedUpdateRevision: 3,
      }),
    );
    await userEvent.clear(description);
    fireEvent.blur(description);
    await waitFor(() =>
      expect(client.updateIdea).toHaveBeenLastCalledWith('ida_1', {
        description: null,
        expectedUpdateRevision: 4,
      }),
    );
  });

  it('restores an emptied title and does not save an unchanged one', async () => {
    const client = fakeClient(idea());
    renderPane(client);
    const title = await screen.findByRole('textbox', { name: 'Idea title' });
    await userEvent.clear(title);
    await userEvent.type(title, '   {Enter}');
    expect(title).toHaveValue('Dark theme');
    await userEvent.type(title, '  {Enter}');
    expect(client.updateIdea).not.toHaveBeenCalled();
  });

  it('promotes into the chosen project, then reports the title and closes', async () => {
    const client = fakeClient(idea({ projectId: 'prj_web', project: { name: 'Website' } }));
    const view = renderPane(client);
    await userEvent.click(await screen.findByRole('button', { name: 'Promote to task' }));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(client.promoteIdea).toHaveBeenCalledWith('ida_1', {
      target: 'task',
      projectId: 'prj_web',
    });
    expect(view.onPromoted).toHaveBeenCalledWith('Dark theme');
    expect(view.onPromoted.mock.invocationCallOrder[0]).toBeLessThan(
      view.onClose.mock.invocationCallOrder[0]!,
    );
    expect(events).toEqual([
      expect.objectContaining({ event: 'idea_promoted', props: { target: 'task' } }),
    ]);
    expect(view.invalidated).toContainEqual(['ideas', 'org_1']);
  });

  it('cannot promote before a project is chosen', async () => {
    renderPane(fakeClient(idea()));
    expect(await screen.findByRole('button', { name: 'Promote to task' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Project' })).toHaveTextContent('Choose a project…');
  });

  it('deletes after the confirmation and closes', async () => {
    const client = fakeClient(idea());
    const view = renderPane(client);
    await userEvent.click(await screen.findByRole('button', { name: 'Delete idea' }));
    expect(
      screen.getByText(
        'Delete this idea? It goes to the recycle bin, and anything it was already promoted into is untouched.',
      ),
    ).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(client.deleteIdea).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Delete idea' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(view.onClose).toHaveBeenCalled());
    expect(client.deleteIdea).toHaveBeenCalledWith('ida_1');
    expect(events.map((e) => e.event)).toEqual(['idea_deleted']);
  });

  it('shows a failed action at the top and keeps the idea as loaded', async () => {
    const client = fakeClient(idea());
    renderPane(client);
    client.deleteIdea.mockRejectedValueOnce({ status: 403, message: 'Only the author can.' });
    await userEvent.click(await screen.findByRole('button', { name: 'Delete idea' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Only the author can.');
    expect(screen.getByRole('textbox', { name: 'Idea title' })).toHaveValue('Dark theme');
  });

  it('opens the idea in the web application', async () => {
    const view = renderPane(fakeClient(idea()));
    await userEvent.click(await screen.findByRole('button', { name: 'Open in Veltora' }));
    expect(view.host.opened).toEqual(['https://app.example.test/ideas?idea=ida_1']);
  });

  it('offers a way back when the idea cannot be loaded', async () => {
    const client = fakeClient(idea());
    client.getIdea.mockRejectedValueOnce({ status: 404, message: 'Idea not found.' });
    const view = renderPane(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'That item was not found. It may have been deleted or moved.',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Back to ideas' }));
    expect(view.onClose).toHaveBeenCalled();
  });
});

describe('IdeaDetailPane rights and final statuses', () => {
  it.each([
    ['DROPPED', 'Dropped'],
    ['PROMOTED', 'Promoted'],
  ])('a %s idea shows no feedback button, no promotion and no moves', async (status, label) => {
    renderPane(fakeClient(idea({ status, aiFeedback: feedbackJson })));
    expect(await screen.findByText(label, { selector: '[data-status]' })).toBeVisible();
    expect(screen.getByText('Promising but thin.')).toBeVisible();
    expect(screen.queryByRole('button', { name: /feedback|Re-run/ })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Make it real' })).toBeNull();
    expect(screen.queryByRole('group', { name: 'Change status' })).toBeNull();
    // Final ideas are read only, even for their author.
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Dark theme' })).toBeVisible();
    expect(screen.getByRole('button', { name: 'Delete idea' })).toBeVisible();
  });

  it.each([
    ['ORG', true],
    ['SHARED', false],
  ])("another user's %s idea: editable %s, never deletable", async (visibility, editable) => {
    renderPane(fakeClient(idea({ visibility, createdById: 'usr_ola' })));
    expect(await screen.findByRole('region', { name: 'Make it real' })).toBeVisible();
    expect(screen.queryByRole('textbox', { name: 'Idea title' }) !== null).toBe(editable);
    expect(screen.queryByRole('textbox', { name: 'Idea description' }) !== null).toBe(editable);
    expect(screen.queryByRole('button', { name: 'Delete idea' })).toBeNull();
    // Moving and promoting do not depend on the right to edit.
    expect(statusButton('Exploring')).toBeEnabled();
  });

  it.each([
    [
      'without questions',
      JSON.stringify({ critique: 'Fine.', recommendedRoute: 'task', routeReason: 'Small.' }),
      'Fine.',
    ],
    [
      'with a wrong field type',
      JSON.stringify({
        critique: { t: 1 },
        questions: 'x',
        recommendedRoute: 'task',
        routeReason: 'r',
      }),
      null,
    ],
    ['that is not JSON', 'not json', null],
  ])('renders feedback %s without breaking', async (_name, aiFeedback, critique) => {
    renderPane(fakeClient(idea({ aiFeedback })));
    await screen.findByRole('region', { name: 'AI feedback' });
    expect(screen.queryByRole('list')).toBeNull();
    if (critique) {
      expect(screen.getByText(critique)).toBeVisible();
      expect(screen.getByRole('button', { name: 'Re-run' })).toBeVisible();
    } else {
      expect(
        screen.getByText(
          'No feedback yet. Ask for a critique and a suggested route, checked against your goals.',
        ),
      ).toBeVisible();
      expect(screen.getByRole('button', { name: 'Get AI feedback' })).toBeVisible();
    }
  });

  it('mentions the debate when one is open', async () => {
    renderPane(fakeClient(idea({ debateOpenedAt: '2026-12-02T09:00:00Z' })));
    expect(
      await screen.findByText(
        'No feedback yet. Ask for a critique and a suggested route, checked against your goals and the debate so far.',
      ),
    ).toBeVisible();
  });
});
