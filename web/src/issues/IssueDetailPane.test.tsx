import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { normalizeIssue, type Issue } from '../data/issueModel';
import type { RestClient } from '../data/rest/client';
import { renderInWindow } from '../test/render';
import { commentsOfflineText, filesOfflineText } from '../taskDetail';
import { IssueDetailPane } from './IssueDetailPane';

const conflict = {
  status: 409,
  code: 'REVISION_CONFLICT',
  message: 'Someone else changed this issue in the meantime. Reload it and try again.',
};

/** A small stand-in of the service: one issue whose revision moves with every change. */
function fakeService(start: Record<string, unknown>) {
  let issue: Issue = normalizeIssue({
    id: 'iss_1',
    title: 'Disk full',
    description: null,
    status: 'INVESTIGATING',
    severity: 'HIGH',
    type: 'TECHNICAL',
    updateRevision: 3,
    reportedAt: new Date().toISOString(),
    ...start,
  });
  const client = {
    getIssue: vi.fn(() => Promise.resolve(issue)),
    listComments: vi.fn(() => Promise.resolve([])),
    listIssueAttachments: vi.fn(() => Promise.resolve([])),
    getProjectMembers: vi.fn(() => Promise.resolve([])),
    updateIssue: vi.fn((_id: string, changes: Record<string, unknown>) => {
      if (changes.expectedUpdateRevision !== issue.updateRevision) return Promise.reject(conflict);
      const rest = { ...changes };
      delete rest.expectedUpdateRevision;
      issue = { ...issue, ...rest, updateRevision: issue.updateRevision + 1 };
      return Promise.resolve(issue);
    }),
    resolveIssue: vi.fn((_id: string, input: { resolution: string; status: string }) => {
      issue = { ...issue, status: input.status, resolution: input.resolution } as Issue;
      return Promise.resolve(issue);
    }),
    moveIssueToProject: vi.fn((_id: string, projectId: string) => {
      issue = { ...issue, projectId, projectName: 'Website' };
      return Promise.resolve(issue);
    }),
  };
  return {
    client,
    /** Someone else changes the issue on the service. */
    changeElsewhere(patch: Partial<Issue>) {
      issue = { ...issue, ...patch, updateRevision: issue.updateRevision + 1 };
    },
  };
}

let events: TrackDetail[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

async function renderPane(service: ReturnType<typeof fakeService>, offline = false) {
  const view = renderInWindow(
    <IssueDetailPane
      client={service.client as unknown as RestClient}
      offline={offline}
      orgId="org_1"
      issueId="iss_1"
      projects={[{ id: 'prj_web', name: 'Website', status: 'ACTIVE', color: '#f00' } as never]}
      onClose={vi.fn()}
    />,
    { shell: false },
  );
  await screen.findByText('Issue');
  return view;
}

describe('IssueDetailPane', () => {
  it('leaves an untouched empty description alone, and saves title rules', async () => {
    const service = fakeService({});
    await renderPane(service);
    const description = await screen.findByRole('textbox', { name: 'Issue description' });
    fireEvent.focus(description);
    fireEvent.blur(description);
    const title = screen.getByRole('textbox', { name: 'Issue title' });
    // Spaces only: not saved, the title comes back.
    fireEvent.change(title, { target: { value: '   ' } });
    fireEvent.blur(title);
    expect(title).toHaveValue('Disk full');
    fireEvent.change(title, { target: { value: ' Disk full ' } });
    fireEvent.blur(title);
    expect(service.client.updateIssue).not.toHaveBeenCalled();

    fireEvent.change(title, { target: { value: 'Disk almost full ' } });
    fireEvent.blur(title);
    await waitFor(() =>
      expect(service.client.updateIssue).toHaveBeenCalledWith('iss_1', {
        title: 'Disk almost full',
        expectedUpdateRevision: 3,
      }),
    );
    expect(events.map((e) => e.event)).toEqual(['issue_detail_opened', 'issue_edited']);
  });

  it('a conflict shows the service text, reloads, and keeps what was typed', async () => {
    const service = fakeService({});
    await renderPane(service);
    service.changeElsewhere({ title: 'Disk full on db-2' });
    const description = await screen.findByRole('textbox', { name: 'Issue description' });
    fireEvent.change(description, { target: { value: 'Logs rotate too late' } });
    fireEvent.blur(description);
    expect(await screen.findByText(conflict.message)).toBeInTheDocument();
    // The reload brings the other change in; the typed text stays for a second try.
    await waitFor(() =>
      expect(screen.getByRole('textbox', { name: 'Issue title' })).toHaveValue('Disk full on db-2'),
    );
    expect(description).toHaveValue('Logs rotate too late');
    fireEvent.focus(description);
    fireEvent.blur(description);
    await waitFor(() => expect(service.client.updateIssue).toHaveBeenCalledTimes(2));
    expect(service.client.updateIssue).toHaveBeenLastCalledWith('iss_1', {
      description: 'Logs rotate too late',
      expectedUpdateRevision: 4,
    });
    await waitFor(() => expect(screen.queryByText(conflict.message)).not.toBeInTheDocument());
  });

  it('offers direct moves and note forms, and resolves with the trimmed note', async () => {
    const user = userEvent.setup();
    const service = fakeService({});
    await renderPane(service);
    const moves = await screen.findByRole('region', { name: 'Move issue' });
    const labels = [...moves.querySelectorAll('button')].map((b) => b.textContent);
    expect(labels).toEqual(['Blocked', 'Resolved', "Won't fix", 'Deferred']);

    await user.click(screen.getByRole('button', { name: "Won't fix" }));
    expect(screen.getByRole('textbox', { name: "Why won't this be fixed?" })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Resolved' }));
    const note = screen.getByRole('textbox', { name: 'How was this resolved?' });
    expect(note).toHaveFocus();
    await user.type(note, '   ');
    expect(screen.getByRole('button', { name: 'Resolve' })).toBeDisabled();
    await user.type(note, ' Rotated the logs ');
    await user.click(screen.getByRole('button', { name: 'Resolve' }));
    await waitFor(() =>
      expect(service.client.resolveIssue).toHaveBeenCalledWith('iss_1', {
        resolution: 'Rotated the logs',
        status: 'RESOLVED',
      }),
    );
    expect(await screen.findByText('Resolution')).toBeInTheDocument();
    // The form closes once the issue is resolved; Closed and Investigating are offered next.
    expect(screen.queryByRole('textbox', { name: 'How was this resolved?' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Closed' })).toBeEnabled();
    expect(events.at(-1)).toMatchObject({
      event: 'issue_status_changed',
      props: { via: 'resolve' },
    });

    await user.click(screen.getByRole('button', { name: 'Closed' }));
    await waitFor(() =>
      expect(service.client.updateIssue).toHaveBeenCalledWith('iss_1', {
        status: 'CLOSED',
        expectedUpdateRevision: 3,
      }),
    );
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Move issue' })).toBeNull());
  });

  it('files a General issue into a project', async () => {
    const user = userEvent.setup();
    const service = fakeService({ projectId: null });
    await renderPane(service);
    await user.click(await screen.findByRole('button', { name: 'File this issue into a project' }));
    await user.click(await screen.findByRole('option', { name: /Website/ }));
    await waitFor(() =>
      expect(service.client.moveIssueToProject).toHaveBeenCalledWith('iss_1', 'prj_web'),
    );
    expect(await screen.findByTestId('issue-project')).toHaveTextContent('Website');
  });

  it('a failed load of the issue, its comments or its files offers Retry', async () => {
    const service = fakeService({});
    const down = { status: 500, code: null, message: 'Internal error' };
    const { client } = service;
    client.getIssue.mockRejectedValueOnce(down);
    client.listComments.mockRejectedValueOnce(down);
    client.listIssueAttachments.mockRejectedValueOnce(down);
    renderInWindow(
      <IssueDetailPane
        client={client as unknown as RestClient}
        offline={false}
        orgId="org_1"
        issueId="iss_1"
        projects={[]}
        onClose={vi.fn()}
      />,
      { shell: false },
    );
    const retryLine = async (text: string) => {
      const line = await screen.findByText(text);
      await userEvent.click(within(line.parentElement!).getByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(screen.queryByText(text)).toBeNull());
    };
    await retryLine("Couldn't load this issue.");
    expect(screen.getByDisplayValue('Disk full')).toBeInTheDocument();
    await retryLine("Couldn't load comments.");
    await retryLine("Couldn't load attachments.");
    expect(screen.getByText('No comments yet.')).toBeInTheDocument();
    expect(
      [client.getIssue, client.listComments, client.listIssueAttachments].map(
        (load) => load.mock.calls.length,
      ),
    ).toEqual([2, 2, 2]);
  });

  it('is read-only offline', async () => {
    const service = fakeService({ projectId: null, description: 'Seen on db-1' });
    await renderPane(service, true);
    expect(screen.getByRole('heading', { name: 'Disk full' })).toBeInTheDocument();
    expect(screen.getByText('Seen on db-1')).toBeInTheDocument();
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.queryByRole('region', { name: 'Move issue' })).toBeNull();
    expect(service.client.listComments).not.toHaveBeenCalled();
    expect(service.client.listIssueAttachments).not.toHaveBeenCalled();
    // Never loaded, so not called empty.
    expect(screen.getByText(filesOfflineText)).toBeInTheDocument();
    expect(screen.getByText(commentsOfflineText)).toBeInTheDocument();
    expect(screen.queryByText('No files.')).not.toBeInTheDocument();
    expect(screen.queryByText('No comments yet.')).not.toBeInTheDocument();
  });
});
