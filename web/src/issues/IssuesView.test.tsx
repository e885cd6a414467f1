import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { defaultIssueSeverityFilter, defaultIssueStatusFilter } from '../data/filters';
import { normalizeIssue } from '../data/issueModel';
import type { RestClient } from '../data/rest/client';
import { renderInWindow } from '../test/render';
import { IssuesView, type IssuesViewProps } from './IssuesView';

function page(count: number, total: number) {
  return {
    issues: Array.from({ length: count }, (_, i) =>
      normalizeIssue({
        id: `iss_${i}`,
        title: `Issue ${i}`,
        projectId: i % 2 ? 'prj_web' : 'prj_ops',
        project: { name: i % 2 ? 'Website' : 'Operations' },
        // Few open ones, so the list draws a handful of rows whatever the page size.
        status: i % 250 === 0 || i < 3 ? 'OPEN' : 'CLOSED',
        severity: 'HIGH',
        reporter: { id: 'usr_me', name: 'Me' },
      }),
    ),
    total,
  };
}

function renderView(listIssues: ReturnType<typeof vi.fn>, props: Partial<IssuesViewProps> = {}) {
  const all: IssuesViewProps = {
    client: { listIssues } as unknown as RestClient,
    offline: false,
    orgId: 'org_1',
    projects: [],
    statusFilter: defaultIssueStatusFilter,
    onStatusFilterChange: vi.fn(),
    projectFilter: null,
    onProjectFilterChange: vi.fn(),
    severityFilter: defaultIssueSeverityFilter,
    onSeverityFilterChange: vi.fn(),
    ownerScope: 'all',
    onOwnerScopeChange: vi.fn(),
    myUserId: 'usr_me',
    onOpen: vi.fn(),
    onLog: vi.fn(),
    ...props,
  };
  return { ...renderInWindow(<IssuesView {...all} />, { shell: false }), props: all };
}

describe('IssuesView', () => {
  it('loads more up to the cap of 1000', async () => {
    const user = userEvent.setup();
    const listIssues = vi.fn((_f: unknown, limit: number) => Promise.resolve(page(limit, 1400)));
    renderView(listIssues);
    // Drawing 500 and then 1,000 issue rows in jsdom takes more than the default second on a busy
    // two-core machine: the work is honestly slow here, so the waits are longer.
    const more = await screen.findByRole(
      'button',
      { name: 'Load more (500 of 1400)' },
      { timeout: 5000 },
    );
    await user.click(more);
    await waitFor(() => expect(listIssues).toHaveBeenLastCalledWith(undefined, 1000), {
      timeout: 5000,
    });
    // A thousand issues go through the filters: give a busy machine time.
    expect(await screen.findByText('Issue 750', {}, { timeout: 5000 })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Load more/ })).toBeNull();
    expect(screen.getByRole('group', { name: 'Filter issues by owner' })).toHaveTextContent(
      'Mine 6',
    );
    expect(screen.getByTestId('issues-count')).toHaveTextContent('6 of 1000');
  });

  it('clears a stored project filter that no loaded issue has', async () => {
    const listIssues = vi.fn(() => Promise.resolve(page(4, 4)));
    const { props } = renderView(listIssues, { projectFilter: 'prj_gone' });
    await waitFor(() => expect(props.onProjectFilterChange).toHaveBeenCalledWith(null));
    expect(screen.getByRole('button', { name: 'Filter issues by project' })).toBeInTheDocument();
  });

  it('searches, shows the empty label, and hides logging while offline', async () => {
    const user = userEvent.setup();
    const listIssues = vi.fn(() => Promise.resolve(page(3, 3)));
    const { rerender, props } = renderView(listIssues);
    const search = await screen.findByRole('searchbox', { name: 'Search issues' });
    await user.type(search, 'printer');
    expect(screen.getByTestId('issues-empty')).toHaveTextContent('No issues match "printer".');
    expect(screen.getByTestId('issues-count')).toHaveTextContent('0 of 3');
    await user.keyboard('{Escape}');
    expect(search).toHaveValue('');
    expect(screen.getByTestId('issues-count')).toHaveTextContent('3');
    expect(screen.getByRole('button', { name: 'Log an issue' })).toBeInTheDocument();
    rerender(<IssuesView {...props} offline />);
    expect(screen.queryByRole('button', { name: 'Log an issue' })).toBeNull();
    expect(screen.getByText('Issue 2')).toBeInTheDocument();
  });

  it('shows only the failure text when the list cannot load, and Retry asks again', async () => {
    const listIssues = vi.fn(() => Promise.reject(new Error('down')));
    renderView(listIssues);
    const line = await screen.findByText("Couldn't load issues.");
    expect(screen.queryByRole('searchbox')).toBeNull();

    listIssues.mockImplementation(() => Promise.resolve(page(3, 3)) as never);
    await userEvent.click(within(line.parentElement!).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Issue 2')).toBeInTheDocument();
    expect(screen.queryByText("Couldn't load issues.")).toBeNull();
    expect(listIssues).toHaveBeenCalledTimes(2);
  });
});
