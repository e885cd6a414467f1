import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeProject } from '../data/testSupport';
import { fixClock } from '../test/clock';
import { AddTaskBox, type AddTaskBoxProps, type NewTask } from './AddTaskBox';

const project = (id: string, name: string, status = 'ACTIVE') => makeProject(id, name, { status });
const projects = [
  project('p1', 'Inbox'),
  project('p2', 'Garden'),
  project('p3', 'Old', 'COMPLETED'),
];

function setup(props: Partial<AddTaskBoxProps> = {}) {
  const created: NewTask[] = [];
  const onCreate = vi.fn((task: NewTask) => {
    created.push(task);
    return Promise.resolve();
  });
  const all: AddTaskBoxProps = { projects, defaultProjectId: 'p1', onCreate, ...props };
  const view = render(<AddTaskBox {...all} />);
  const input = screen.getByPlaceholderText('Add a task, then press Enter');
  const type = (text: string) => fireEvent.change(input, { target: { value: text } });
  const key = (k: string) => fireEvent.keyDown(input, { key: k });
  const paste = (text: string) =>
    fireEvent.paste(input, { clipboardData: { getData: () => text } });
  return { created, onCreate: all.onCreate, input, type, key, paste, view };
}

// Lets the awaited create settle under fake timers.
const settle = () => act(() => Promise.resolve());

beforeEach(() => fixClock('2026-12-14T10:00:00Z', { timers: true })); // a Monday
afterEach(() => vi.useRealTimers());

describe('AddTaskBox', () => {
  it('Enter adds the whole trimmed text without parsing', async () => {
    const box = setup();
    box.type('  Call Anna tomorrow !!  ');
    box.key('Enter');
    await settle();
    expect(box.created).toEqual([{ title: 'Call Anna tomorrow !!', projectId: 'p1' }]);
    expect(box.input).toHaveValue('');
  });

  it('Tab shows the parsed preview; Enter then adds the parsed fields', async () => {
    const onProjectUsed = vi.fn();
    const box = setup({ onProjectUsed });
    box.type('Call Anna tomorrow !!');
    box.key('Tab');
    const preview = screen.getByTestId('add-preview');
    expect(preview).toHaveTextContent('Will add:');
    expect(preview).toHaveTextContent('Call Anna');
    expect(preview).toHaveTextContent('Dec 15');
    expect(preview).toHaveTextContent('High');
    expect(preview).toHaveTextContent('Press Enter to add');
    box.key('Enter');
    await settle();
    expect(box.created).toEqual([
      { title: 'Call Anna', dueDate: '2026-12-15', priority: 'HIGH', projectId: 'p1' },
    ]);
    expect(onProjectUsed).toHaveBeenCalledWith('p1');
  });

  it('shows the added label for 2.5 s, restarted by a newer add', async () => {
    const box = setup();
    box.type('First');
    box.key('Enter');
    await settle();
    expect(screen.getByText('Added “First”')).toBeInTheDocument();
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    box.type('Second');
    box.key('Enter');
    await settle();
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(screen.getByText('Added “Second”')).toBeInTheDocument();
    act(() => {
      vi.advanceTimersByTime(600);
    });
    expect(screen.queryByText(/Added/)).toBeNull();
  });

  it('a failed add keeps the text and shows the error until the next attempt', async () => {
    const box = setup({ onCreate: () => Promise.reject(new Error('Service said no')) });
    box.type('Keep me');
    box.key('Enter');
    await settle();
    expect(box.input).toHaveValue('Keep me');
    expect(screen.getByRole('alert')).toHaveTextContent('Service said no');
    box.type('Keep me too');
    expect(screen.getByRole('alert')).toHaveTextContent('Service said no');
    box.key('Escape');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failure without a message reads "Could not add that task."', async () => {
    const box = setup({ onCreate: () => Promise.reject('nope') });
    box.type('X');
    box.key('Enter');
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not add that task.');
  });

  it('without any project Enter asks for one and creates nothing', async () => {
    const box = setup({ projects: [], defaultProjectId: null });
    box.type('Orphan');
    box.key('Enter');
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('Pick a project first.');
    expect(box.created).toEqual([]);
    expect(screen.queryByText('Pick a project to add to.')).toBeNull();
  });

  it('warns when the project to use is not offered', () => {
    setup({ defaultProjectId: 'gone' });
    expect(screen.getByText('Pick a project to add to.')).toBeInTheDocument();
  });

  it('without a chosen project the parse suggestion is used', async () => {
    const box = setup({ defaultProjectId: null });
    box.type('Weed the garden');
    box.key('Tab');
    expect(screen.getByTitle('Picked from your text')).toHaveTextContent('auto');
    box.key('Enter');
    await settle();
    expect(box.created[0]?.projectId).toBe('p2');
  });

  it('the default project beats the parse suggestion in a single add', async () => {
    const box = setup({ defaultProjectId: 'p1' });
    box.type('Weed the garden');
    box.key('Tab');
    box.key('Enter');
    await settle();
    expect(box.created[0]).toMatchObject({ projectId: 'p1', suggestedProjectId: 'p2' });
  });

  it('a single-line paste goes into the field unchanged', () => {
    const box = setup();
    box.paste('just one line');
    expect(screen.queryByText(/tasks from your paste/)).toBeNull();
  });

  it('a multi-line paste offers one task per line and creates them in order', async () => {
    const onProjectUsed = vi.fn();
    const box = setup({ onProjectUsed });
    box.paste('- Water the garden\n- buy milk tomorrow\n\n- call Bo');
    expect(screen.getByText('Add 3 tasks from your paste?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Add 3' }));
    await settle();
    expect(box.created).toEqual([
      { title: 'Water the garden', suggestedProjectId: 'p2', projectId: 'p2' },
      { title: 'Buy milk', dueDate: '2026-12-15', projectId: 'p1' },
      { title: 'Call Bo', projectId: 'p1' },
    ]);
    expect(onProjectUsed).toHaveBeenCalledWith('p1');
    expect(screen.queryByText(/from your paste/)).toBeNull();
    expect(screen.getByText('Added “3 tasks”')).toBeInTheDocument();
  });

  it('a paste that fails part way keeps the failed line and those after it', async () => {
    let calls = 0;
    const titles: string[] = [];
    const box = setup({
      onCreate: (task) => {
        calls += 1;
        if (calls === 2) return Promise.reject(new Error('Second failed'));
        titles.push(task.title);
        return Promise.resolve();
      },
    });
    box.paste('- one\n- two\n- three');
    fireEvent.click(screen.getByRole('button', { name: 'Add 3' }));
    await settle();
    expect(titles).toEqual(['One']);
    expect(screen.getByText('Add 2 tasks from your paste?')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Second failed');
    fireEvent.click(screen.getByRole('button', { name: 'Add 2' }));
    await settle();
    expect(titles).toEqual(['One', 'Two', 'Three']);
  });

  it('Cancel and Escape drop the paste offer', () => {
    const box = setup();
    box.paste('a\nb');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText(/from your paste/)).toBeNull();
    box.paste('a\nb');
    box.key('Escape');
    expect(screen.queryByText(/from your paste/)).toBeNull();
  });

  it('saves an idea and shows the note for 2.5 s', async () => {
    const onCaptureIdea = vi.fn(() => Promise.resolve());
    const box = setup({ onCaptureIdea });
    box.type('  a thought ');
    fireEvent.click(screen.getByRole('button', { name: 'Save as idea' }));
    await settle();
    expect(onCaptureIdea).toHaveBeenCalledWith('a thought');
    expect(box.input).toHaveValue('');
    expect(
      screen.getByText('Idea saved. It will not appear in your task list.'),
    ).toBeInTheDocument();
    act(() => {
      vi.advanceTimersByTime(2500);
    });
    expect(screen.queryByText(/Idea saved/)).toBeNull();
  });

  it('an idea failure that is no error object reads "Could not save that idea."', async () => {
    const box = setup({ onCaptureIdea: () => Promise.reject({ message: 'odd' }) });
    box.type('a thought');
    fireEvent.click(screen.getByRole('button', { name: 'Save as idea' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('Could not save that idea.');
  });

  it('the AI parse shows its mark, or the reason it fell back', async () => {
    const onSmartParse = vi
      .fn()
      .mockResolvedValueOnce({
        result: { title: 'Pay rent', priority: 'HIGH' },
        usedAi: true,
        aiUnavailable: null,
        aiErrorDetail: null,
      })
      .mockResolvedValueOnce({
        result: { title: 'Pay rent' },
        usedAi: false,
        aiUnavailable: 'quota',
        aiErrorDetail: null,
      });
    const box = setup({ onSmartParse });
    box.type('pay rent');
    fireEvent.click(screen.getByRole('button', { name: 'Parse with AI' }));
    await settle();
    expect(screen.getByTitle('Parsed with AI')).toHaveTextContent('✨ AI');
    box.type('pay rent!');
    fireEvent.click(screen.getByRole('button', { name: 'Parse with AI' }));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent(
      "You're out of AI tokens. Showing basic parse.",
    );
    expect(screen.queryByTitle('Parsed with AI')).toBeNull();
  });

  it('compact mode has no hint line, no "Press Enter to add" and no idea button', () => {
    const box = setup({ compact: true, onCaptureIdea: undefined });
    box.type('tomorrow thing');
    box.key('Tab');
    expect(screen.queryByText('Press Enter to add')).toBeNull();
    expect(screen.queryByText(/Tab to parse/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save as idea' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Parse this text' })).toHaveAttribute(
      'title',
      'Pull out the date and priority (Tab)',
    );
  });

  it('picking a project makes it the default and the target', async () => {
    const onDefaultProjectChange = vi.fn();
    const box = setup({ onDefaultProjectChange });
    fireEvent.click(screen.getByRole('button', { name: 'Project' }));
    fireEvent.click(screen.getByRole('option', { name: 'Garden' }));
    expect(onDefaultProjectChange).toHaveBeenCalledWith('p2');
    box.type('Rake');
    box.key('Enter');
    await settle();
    expect(box.created[0]?.projectId).toBe('p2');
  });

  it('a change of context project becomes the chosen project', async () => {
    const box = setup({ contextProjectId: 'p2' });
    box.view.rerender(
      <AddTaskBox
        projects={projects}
        defaultProjectId="p1"
        contextProjectId={null}
        onCreate={box.onCreate}
      />,
    );
    box.type('After clear');
    box.key('Enter');
    await settle();
    expect(box.created[0]?.projectId).toBe('p1');
  });
});
