import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { emptyTaskGroups } from '../data/grouping';
import type { Project } from '../data/taskModel';
import { makeTask } from '../data/testSupport';
import { Sidebar, type SidebarProps } from './Sidebar';

const project = (id: string, name: string, status = 'ACTIVE', color: string | null = '#2563eb') =>
  ({ id, name, status, color }) as Project;

function renderSidebar(projects: Project[], overrides: Partial<SidebarProps> = {}) {
  const onFilterProject = vi.fn();
  const onSelectTab = vi.fn();
  function Stateful() {
    const [statusFilter, setStatusFilter] = useState<string[]>(['PLANNING', 'ACTIVE', 'ON_HOLD']);
    const [filterProjectId, setFilterProjectId] = useState<string | null>(null);
    return (
      <Sidebar
        orgName="Veltora Dev Workspace"
        email="dana@veltora.example"
        tab="tasks"
        onSelectTab={onSelectTab}
        openTotal={3}
        agentCount={0}
        agentAlert={false}
        inboxUnread={0}
        issueCount={0}
        ideaCount={0}
        myDayOn={false}
        myDayCount={0}
        onMyDay={vi.fn()}
        onAllTasks={vi.fn()}
        projects={projects}
        projectStatusFilter={statusFilter}
        onProjectStatusFilterChange={setStatusFilter}
        grouped={{
          ...emptyTaskGroups(),
          today: [makeTask({ projectId: 'p1' }), makeTask({ projectId: 'p1' })],
          later: [makeTask({ projectId: 'p2' })],
        }}
        filterProjectId={filterProjectId}
        onFilterProject={(id) => {
          onFilterProject(id);
          setFilterProjectId(id);
        }}
        onOpenWeb={vi.fn()}
        onSettings={vi.fn()}
        onSignOut={vi.fn()}
        width={240}
        {...overrides}
      />
    );
  }
  render(<Stateful />);
  return {
    onFilterProject,
    onSelectTab,
    nav: screen.getByRole('navigation', { name: 'Navigation' }),
  };
}

const six = [
  project('p1', 'Apollo'),
  project('p2', 'Borealis', 'ACTIVE', null),
  project('p3', 'Cobalt'),
  project('p4', 'Dune', 'PLANNING'),
  project('p5', 'Ember', 'ON_HOLD'),
  project('p6', 'Fjord'),
];
const seven = [...six, project('p7', 'Granite')];

describe('Sidebar', () => {
  it('shows the identity, the counts and no filter box for six projects', () => {
    const { nav } = renderSidebar(six, { agentAlert: true, agentCount: 2 });
    expect(within(nav).getByText('Veltora Dev Workspace')).toHaveAttribute('data-selectable');
    expect(within(nav).getByRole('img', { name: 'Veltora Dev Workspace' })).toHaveClass(
      'org-avatar',
    );
    expect(within(nav).getByRole('button', { name: /^My tasks/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(within(nav).getByRole('img', { name: 'Needs your attention' })).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: 'Filter projects' })).not.toBeInTheDocument();
    // Most open tasks first: Apollo 2, Borealis 1, then by name.
    const names = within(nav)
      .getAllByRole('button')
      .filter((b) => b.hasAttribute('aria-pressed') && b.title)
      .map((b) => b.title);
    expect(names).toEqual(['Apollo', 'Borealis', 'Cobalt', 'Dune', 'Ember', 'Fjord']);
    expect(within(nav).getByTitle('2 of your open tasks')).toHaveTextContent('2');
    expect(within(nav).getByTitle('1 of your open task')).toHaveTextContent('1');
    const dot = within(within(nav).getByTitle('Borealis')).getByTestId('project-dot');
    expect(dot).toHaveStyle({ backgroundColor: '#94a3b8' });
  });

  it('filters seven projects by name, with both notes when nothing matches', async () => {
    renderSidebar(seven);
    const box = screen.getByRole('textbox', { name: 'Filter projects' });
    expect(box).toHaveAttribute('placeholder', 'Filter projects…');
    await userEvent.type(box, 'zzz');
    expect(screen.getByText('No projects match.')).toBeInTheDocument();
    expect(screen.getByText('No projects match that.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Clear project filter' }));
    expect(box).toHaveValue('');
    await userEvent.type(box, ' GRAN');
    expect(screen.getByTitle('Granite')).toBeInTheDocument();
    expect(screen.queryByTitle('Apollo')).not.toBeInTheDocument();
    await userEvent.type(box, '{Escape}');
    expect(box).toHaveValue('');
    expect(screen.getByTitle('Apollo')).toBeInTheDocument();
  });

  it('offers Reset when the statuses hide every project', async () => {
    renderSidebar([project('c1', 'Old', 'COMPLETED'), project('a1', 'Live')], {});
    await userEvent.click(screen.getByRole('button', { name: 'Filter projects by status' }));
    // Untick the three default statuses, leaving nothing that matches the live project…
    for (const label of ['Planning', 'Active', 'On hold']) {
      await userEvent.click(screen.getByRole('checkbox', { name: new RegExp(`^${label}`) }));
    }
    await userEvent.click(screen.getByRole('checkbox', { name: /^Cancelled/ }));
    expect(screen.getByText(/No projects with these statuses\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.getByTitle('Live')).toBeInTheDocument();
    expect(screen.queryByTitle('Old')).not.toBeInTheDocument();
  });

  it('a click on the filtered project clears the filter and stays on tasks', async () => {
    const { onFilterProject, onSelectTab } = renderSidebar(six);
    await userEvent.click(screen.getByTitle('Cobalt'));
    expect(screen.getByTitle('Cobalt')).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(screen.getByTitle('Cobalt'));
    expect(onFilterProject.mock.calls).toEqual([['p3'], [null]]);
    expect(onSelectTab.mock.calls).toEqual([['tasks'], ['tasks']]);
    expect(screen.getByTitle('Cobalt')).toHaveAttribute('aria-pressed', 'false');
  });
});
