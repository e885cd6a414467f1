import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Project } from '../data/taskModel';
import { recordingHost, renderInWindow } from '../test/render';
import { ProjectDialog } from './ProjectDialog';
import { ProjectPicker, type ProjectPickerProps } from './ProjectPicker';

const projects = [
  { id: 'a', name: 'Alpha', color: '#ff0000' },
  { id: 'b', name: 'Beta', color: null },
  { id: 'c', name: 'Gamma', color: '#00ff00' },
];

function picker(props: Partial<ProjectPickerProps> = {}) {
  const onChange = vi.fn();
  const onOpenChange = vi.fn();
  render(
    <ProjectPicker
      projects={projects}
      value={null}
      onChange={onChange}
      onOpenChange={onOpenChange}
      {...props}
    />,
  );
  const trigger = screen.getByRole('button', { name: props.ariaLabel ?? 'Project' });
  return { onChange, onOpenChange, trigger };
}

const options = () => screen.getAllByRole('option').map((o) => o.textContent);
const search = () => screen.getByPlaceholderText('Search projects…');

describe('ProjectPicker', () => {
  it('shows the placeholder, reports closed once, and opens with the search focused', () => {
    const { trigger, onOpenChange } = picker();
    expect(trigger).toHaveTextContent('Select a project');
    expect(trigger).toHaveAttribute('aria-haspopup', 'listbox');
    expect(onOpenChange.mock.calls).toEqual([[false, undefined]]);
    fireEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    expect(search()).toHaveFocus();
    expect(onOpenChange).toHaveBeenLastCalledWith(true, expect.any(Number));
  });

  it('heads the recent entries and the rest, and picks with the keyboard', () => {
    const { trigger, onChange, onOpenChange } = picker({ recentIds: ['c', 'gone'] });
    fireEvent.click(trigger);
    const list = screen.getByRole('listbox', { name: 'Project' });
    expect(within(list).getByText('Recent')).toBeInTheDocument();
    expect(within(list).getByText('All projects')).toBeInTheDocument();
    expect(options()).toEqual(['Gamma', 'Alpha', 'Beta']);
    fireEvent.keyDown(search(), { key: 'ArrowUp' });
    fireEvent.keyDown(search(), { key: 'ArrowDown' });
    fireEvent.keyDown(search(), { key: 'ArrowDown' });
    fireEvent.keyDown(search(), { key: 'ArrowDown' });
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith('b');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onOpenChange).toHaveBeenLastCalledWith(false, undefined);
  });

  it('without recent entries there is no heading', () => {
    const { trigger } = picker({ recentIds: ['gone'] });
    fireEvent.click(trigger);
    expect(screen.queryByText('Recent')).toBeNull();
    expect(screen.queryByText('All projects')).toBeNull();
  });

  it('searches, says when nothing matches, and Enter then does nothing', () => {
    const { trigger, onChange } = picker();
    fireEvent.click(trigger);
    fireEvent.change(search(), { target: { value: 'zz' } });
    expect(screen.getByText('No projects match “zz”.')).toBeInTheDocument();
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Clear project search' }));
    expect(search()).toHaveValue('');
    expect(search()).toHaveFocus();
    expect(options()).toHaveLength(3);
  });

  it('offers the all-projects entry with a grey dot while selected', () => {
    const { trigger, onChange } = picker({ allowAll: true, ariaLabel: 'Filter by project' });
    expect(trigger).toHaveTextContent('All projects');
    expect(within(trigger).getByTestId('project-dot')).toHaveStyle({
      backgroundColor: '#94a3b8',
    });
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole('option', { name: 'All projects' }));
    expect(onChange).toHaveBeenCalledWith(null);
  });

  it('is inactive without projects; a press outside closes it', () => {
    render(<ProjectPicker projects={[]} value={null} onChange={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Project' })).toBeDisabled();
    const { trigger } = picker({ ariaLabel: 'Other' });
    fireEvent.click(trigger);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

const project = (over: Partial<Project> = {}): Project => ({
  id: 'p1',
  name: 'Garden',
  status: 'ON_HOLD',
  color: null,
  currency: null,
  progress: 140,
  startDate: '2026-03-01',
  endDate: null,
  description: 'Beds and paths',
  taskCount: 7,
  ownerName: 'Dana',
  ...over,
});

describe('ProjectDialog', () => {
  it('shows the summary with progress clamped and opens the project in the browser', () => {
    const onClose = vi.fn();
    const onShowOnly = vi.fn();
    const host = recordingHost();
    renderInWindow(
      <ProjectDialog project={project()} onClose={onClose} onShowOnly={onShowOnly} />,
      { queryClient: null, host },
    );
    const dialog = screen.getByRole('dialog', { name: 'Project Garden' });
    expect(within(dialog).getByText('On hold')).toBeInTheDocument();
    expect(within(dialog).getByText('100%')).toBeInTheDocument();
    expect(screen.getByTestId('project-progress-bar')).toHaveStyle({ width: '100%' });
    expect(within(dialog).getByText('Mar 1 – …')).toBeInTheDocument();
    expect(within(dialog).getByText('7')).toBeInTheDocument();
    expect(within(dialog).getByTitle('Dana')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Show only this project' }));
    expect(onShowOnly).toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Open in Veltora' }));
    expect(host.opened).toEqual(['https://app.example.test/projects/p1']);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('Escape closes it; without dates, count or owner those lines are absent', () => {
    const onClose = vi.fn();
    renderInWindow(
      <ProjectDialog
        project={project({ startDate: null, taskCount: null, ownerName: null, progress: null })}
        onClose={onClose}
      />,
      { queryClient: null },
    );
    expect(screen.queryByText('Timeline')).toBeNull();
    expect(screen.queryByText('Tasks')).toBeNull();
    expect(screen.queryByText('Progress')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Show only this project' })).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});
