import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { normalizeIdea, type Idea } from '../data/ideaModel';
import type { RestClient } from '../data/rest/client';
import { renderInWindow, testQueryClient } from '../test/render';
import { IdeasView, type IdeasViewProps } from './IdeasView';

const idea = (id: string, status: string, fields: Record<string, unknown> = {}): Idea =>
  normalizeIdea({ id, title: `Idea ${id}`, status, createdById: 'usr_dana', ...fields });

function fakeClient(ideas: Idea[]) {
  return {
    listIdeas: vi.fn((_filter?: Record<string, unknown>) => Promise.resolve(ideas)),
    createIdea: vi.fn((input: { title: string }) =>
      Promise.resolve(normalizeIdea({ id: 'ida_new', title: input.title, status: 'NEW' })),
    ),
  };
}

let events: TrackDetail[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

function renderView(client: ReturnType<typeof fakeClient>, props: Partial<IdeasViewProps> = {}) {
  const queryClient = testQueryClient();
  const invalidate = vi.spyOn(queryClient, 'invalidateQueries');
  const onStatusFilterChange = vi.fn();
  const onOpen = vi.fn();
  const view = renderInWindow(
    <IdeasView
      client={client as unknown as RestClient}
      orgId="org_1"
      statusFilter={['NEW', 'EXPLORING', 'PARKED']}
      onStatusFilterChange={onStatusFilterChange}
      onOpen={onOpen}
      promoted={null}
      onDismissPromoted={vi.fn()}
      {...props}
    />,
    { shell: false, queryClient },
  );
  return {
    ...view,
    onStatusFilterChange,
    onOpen,
    get invalidated() {
      return invalidate.mock.calls.map(([filters]) => filters?.queryKey);
    },
  };
}

const capture = () => screen.getByRole('textbox', { name: 'Capture an idea' });

describe('IdeasView', () => {
  it('captures an idea and widens a filter that would hide it', async () => {
    const client = fakeClient([idea('a', 'PARKED')]);
    const view = renderView(client, { statusFilter: ['PARKED'] });
    await screen.findByText('Idea a');

    await userEvent.type(capture(), '  Offer a dark theme  {Enter}');
    await waitFor(() => expect(capture()).toHaveValue(''));
    expect(client.createIdea).toHaveBeenCalledWith({ title: 'Offer a dark theme' });
    expect(view.onStatusFilterChange).toHaveBeenCalledWith(['NEW', 'PARKED']);
    expect(events).toEqual([
      expect.objectContaining({ event: 'idea_captured', props: { from: 'ideas_tab' } }),
    ]);
    expect(view.invalidated).toContainEqual(['ideas', 'org_1']);
  });

  it.each([
    ['shows every status', []],
    ['already shows NEW', ['NEW']],
  ])('leaves a filter that %s alone', async (_name, statusFilter) => {
    const client = fakeClient([]);
    const view = renderView(client, { statusFilter });
    await userEvent.type(capture(), 'Idea{Enter}');
    await waitFor(() => expect(client.createIdea).toHaveBeenCalled());
    await waitFor(() => expect(capture()).toHaveValue(''));
    expect(view.onStatusFilterChange).not.toHaveBeenCalled();
  });

  it('keeps the text after a failed capture, shows why, and clears the error on typing', async () => {
    const client = fakeClient([]);
    client.createIdea.mockRejectedValueOnce({ status: 400, message: 'title is too long.' });
    client.createIdea.mockRejectedValueOnce('offline');
    renderView(client);
    await userEvent.type(capture(), 'Half a thought');
    await userEvent.click(screen.getByRole('button', { name: 'Save as an idea' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('title is too long.');
    expect(capture()).toHaveValue('Half a thought');
    await userEvent.type(capture(), '!');
    expect(screen.queryByRole('alert')).toBeNull();
    await userEvent.keyboard('{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('offline');
    await userEvent.keyboard('{Escape}');
    expect(capture()).toHaveValue('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('counts and labels what the status filter hides', async () => {
    const client = fakeClient([
      idea('a', 'NEW'),
      idea('b', 'PROMOTED'),
      idea('c', 'DROPPED', { project: { name: 'Website' }, aiRecommendedRoute: 'park' }),
    ]);
    const { rerender } = renderView(client);
    await screen.findByText('Idea a');
    expect(screen.getByTestId('idea-count')).toHaveTextContent('Ideas1 of 3');

    rerender(
      <IdeasView
        client={client as unknown as RestClient}
        orgId="org_1"
        statusFilter={['EXPLORING']}
        onStatusFilterChange={vi.fn()}
        onOpen={vi.fn()}
        promoted={null}
        onDismissPromoted={vi.fn()}
      />,
    );
    expect(
      screen.getByText('No ideas with these statuses. 3 hidden by the status filter.'),
    ).toBeVisible();

    rerender(
      <IdeasView
        client={client as unknown as RestClient}
        orgId="org_1"
        statusFilter={[]}
        onStatusFilterChange={vi.fn()}
        onOpen={vi.fn()}
        promoted={null}
        onDismissPromoted={vi.fn()}
      />,
    );
    expect(screen.getByTestId('idea-count')).toHaveTextContent('Ideas3');
    const row = screen.getByRole('button', { name: /Idea c/ });
    expect(row).toHaveTextContent('Dropped');
    expect(row).toHaveTextContent('🔒 Private to you');
    expect(row).toHaveTextContent('Website');
    expect(row).toHaveTextContent('✨ Park it for now');
    expect(screen.getByRole('button', { name: /Idea a/ })).toHaveTextContent('General');
  });

  it('holds the 200 most recent ideas, whatever order the service sends them in', async () => {
    // 203 ideas, oldest first: the three oldest fall out, the rest keep the service's order.
    const day = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 86_400_000).toISOString();
    const answer = Array.from({ length: 203 }, (_, n) =>
      idea(`i${n}`, 'NEW', { createdAt: day(n) }),
    );
    renderView(fakeClient(answer));
    expect(await screen.findByText('Idea i202')).toBeVisible();
    expect(screen.getByTestId('idea-count')).toHaveTextContent('Ideas200');
    const rows = screen.getAllByRole('button', { name: /Idea i\d+/ });
    expect(rows[0]).toHaveTextContent('Idea i3');
    expect(rows.at(-1)).toHaveTextContent('Idea i202');
    for (const gone of ['Idea i0', 'Idea i1', 'Idea i2'])
      expect(screen.queryByText(gone)).toBeNull();
  });

  it('asks each scope the service understands', async () => {
    const client = fakeClient([]);
    renderView(client);
    expect(await screen.findByText(/No ideas yet/)).toBeVisible();
    const scopes = screen.getByRole('group', { name: 'Idea scope' });
    expect(within(scopes).getByRole('button', { name: 'Mine' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    await userEvent.click(within(scopes).getByRole('button', { name: 'All' }));
    await userEvent.click(within(scopes).getByRole('button', { name: 'General' }));
    await waitFor(() => expect(client.listIdeas).toHaveBeenCalledTimes(3));
    expect(client.listIdeas.mock.calls).toEqual([[{ scope: 'mine' }], [], [{ scope: 'general' }]]);
  });

  it('shows a failed load in place of the rows', async () => {
    const client = fakeClient([]);
    client.listIdeas.mockRejectedValueOnce({ status: 500, message: 'boom' });
    renderView(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Something went wrong on the server. Please try again in a moment.',
    );
  });

  it('shows the promotion notice until it is dismissed', async () => {
    const onDismissPromoted = vi.fn();
    renderView(fakeClient([]), {
      promoted: '"Dark theme" is now a task. It has left your ideas.',
      onDismissPromoted,
    });
    expect(
      screen
        .getByText('"Dark theme" is now a task. It has left your ideas.')
        .closest('[role="status"]'),
    ).not.toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onDismissPromoted).toHaveBeenCalled();
  });
});
