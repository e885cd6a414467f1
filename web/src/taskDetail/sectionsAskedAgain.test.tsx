// The detail's sections whose load failed while the service answered with errors: nothing tells
// them the service is well again (it never stopped answering), so the list's poll does.

import { notifyManager, type QueryClient } from '@tanstack/react-query';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { createRestClient, type RestClient } from '../data/rest/client';
import { findTaskInGroups } from '../mainShell/derived';
import { advance, recordingFetch, type RecordedRequest } from '../data/testSupport';
import { useMyTasks } from '../data/useMyTasks';
import { createQueryClient } from '../queryClient';
import { renderInWindow } from '../test/render';
import { TaskDetailPane } from './TaskDetailPane';

const token: StoredToken = {
  access_token: 'tok',
  expires_at: Date.parse('2030-01-01T00:00:00Z'),
  org_id: 'org_1',
  org_name: 'Org',
  user_id: 'usr_dana',
  email: 'dana@x',
  client_id: 'c',
};

type Section = 'comments' | 'attachments' | 'people' | 'subtasks';
const failedLines: Record<Section, string> = {
  comments: "Couldn't load comments.",
  attachments: "Couldn't load attachments.",
  people: "Couldn't load people.",
  subtasks: "Couldn't load subtasks.",
};

/** Which section a request loads, or null for the list and anything else. */
function sectionOf(request: RecordedRequest): Section | null {
  const { pathname, searchParams } = new URL(request.url);
  if (pathname === '/api/comments') return 'comments';
  if (pathname === '/api/tasks/tsk_1/attachments') return 'attachments';
  if (pathname === '/api/projects/prj_web') return 'people';
  if (pathname === '/api/tasks' && searchParams.get('parentId') === 'tsk_1') return 'subtasks';
  return null;
}

/** The service over the real REST client; `down` answers every request with 500. */
function service() {
  const state = { down: false, broken: new Set<Section>() };
  const rec = recordingFetch((request) => {
    const section = sectionOf(request);
    if (state.down || (section && state.broken.has(section))) {
      return { status: 500, json: { error: 'Internal error' } };
    }
    switch (section) {
      case 'comments':
        return { json: [{ id: 'c1', content: 'Slides are ready', author: { name: 'Ana' } }] };
      case 'attachments':
        return { json: [{ id: 'f1', fileName: 'plan.txt', mimeType: 'text/plain', size: 10 }] };
      case 'people':
        return { json: { members: [{ id: 'usr_ana', name: 'Ana Lima', email: 'ana@x' }] } };
      case 'subtasks':
        return { json: [{ id: 'sub1', title: 'Book the room', parentId: 'tsk_1' }] };
      default: {
        if (new URL(request.url).pathname === '/api/tasks/mine') {
          return {
            json: [
              { id: 'tsk_1', title: 'Plan the demo', projectId: 'prj_web', hasSubtasks: true },
            ],
          };
        }
        return { status: 404, json: { error: 'Not found' } };
      }
    }
  });
  const client = createRestClient({
    baseUrl: 'https://api.example.test/api',
    getToken: () => Promise.resolve('tok'),
    fetchImpl: rec.fetch,
    getUserId: () => Promise.resolve('usr_dana'),
  });
  const asked = (section: Section) => rec.requests.filter((r) => sectionOf(r) === section).length;
  return { client, state, asked };
}

/** My tasks as the shell polls them, with the detail of one of them open once `openId` is set. */
function Shell({ client, openId }: { client: RestClient; openId: string | null }) {
  const tasks = useMyTasks(token, 60, { makeClient: () => client });
  const task = findTaskInGroups(tasks.grouped, openId ?? '');
  return task ? <TaskDetailPane task={task} tasks={tasks} token={token} onClose={vi.fn()} /> : null;
}

// The query cache notifies on a zero-delay timer; as microtasks the fake clock stays exact.
notifyManager.setScheduler(queueMicrotask);

let queryClient: QueryClient;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-10T09:00:00') });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  queryClient.clear();
  vi.useRealTimers();
});

/** The list loaded, then the detail opened while every request is answered with 500. */
async function openedWhileFailing() {
  const svc = service();
  queryClient = createQueryClient();
  const view = renderInWindow(<Shell client={svc.client} openId={null} />, {
    shell: false,
    queryClient,
  });
  await advance();
  svc.state.down = true;
  view.rerender(<Shell client={svc.client} openId="tsk_1" />);
  await advance();
  return svc;
}

const line = (section: Section) => screen.queryByText(failedLines[section]);
const peopleMenu = () => {
  fireEvent.click(screen.getByRole('button', { name: 'You' }));
  return screen.getByRole('menu', { name: 'Assign to' });
};

describe("a section whose load was answered with an error is asked again on the list's next answered poll", () => {
  it('once the service is well, the next poll brings every section back', async () => {
    const svc = await openedWhileFailing();
    for (const section of ['comments', 'attachments', 'subtasks'] as const) {
      expect(line(section)).toBeInTheDocument();
    }
    expect(within(peopleMenu()).getByText(failedLines.people)).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('reassign-backdrop'));

    // Well again after 5 s: nothing is asked before the list's next poll…
    await advance(5_000);
    svc.state.down = false;
    await advance(50_000);
    expect(svc.asked('comments')).toBe(1);
    // …and each section once right after it.
    await advance(10_000);
    for (const section of ['comments', 'attachments', 'people', 'subtasks'] as const) {
      expect(svc.asked(section)).toBe(2);
      expect(line(section)).not.toBeInTheDocument();
    }
    expect(screen.getByText('Slides are ready')).toBeInTheDocument();
    expect(screen.getByText('plan.txt')).toBeInTheDocument();
    expect(screen.getByText('Book the room')).toBeInTheDocument();
    expect(within(peopleMenu()).getByRole('menuitem', { name: 'Ana Lima' })).toBeInTheDocument();

    // Loaded now: later polls ask nothing of them.
    await advance(120_000);
    expect(svc.asked('comments')).toBe(2);
  });

  it('an endpoint that keeps failing costs one request a poll, and its line offers Retry', async () => {
    const svc = await openedWhileFailing();
    svc.state.down = false;
    svc.state.broken.add('comments');
    await advance(60_000);
    expect([svc.asked('comments'), svc.asked('attachments')]).toEqual([2, 2]);
    // The list fetched again between its polls (the window focused, a change made): nothing more.
    await act(() => queryClient.refetchQueries({ queryKey: ['tasks'] }));
    await advance(20_000);
    await act(() => queryClient.refetchQueries({ queryKey: ['tasks'] }));
    await advance();
    expect(svc.asked('comments')).toBe(2);
    await advance(60_000 * 3);
    expect([svc.asked('comments'), svc.asked('attachments')]).toEqual([5, 2]);
    expect(line('comments')).toBeInTheDocument();

    // Retry asks at once; the line stays while it fails and goes once it loads.
    const retry = within(line('comments')!.parentElement!).getByRole('button', { name: 'Retry' });
    fireEvent.click(retry);
    await advance();
    expect(svc.asked('comments')).toBe(6);
    expect(line('comments')).toBeInTheDocument();
    svc.state.broken.clear();
    fireEvent.click(
      within(line('comments')!.parentElement!).getByRole('button', { name: 'Retry' }),
    );
    await advance();
    expect(svc.asked('comments')).toBe(7);
    expect(line('comments')).not.toBeInTheDocument();
    expect(screen.getByText('Slides are ready')).toBeInTheDocument();
  });
});
