import { fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { normalizeIssue } from '../data/issueModel';
import type { UploadFile } from '../data/rest/core';
import type { Project } from '../data/taskModel';
import { renderInWindow } from '../test/render';
import { LogIssuePane } from './LogIssuePane';

const projects = [
  { id: 'prj_web', name: 'Website', status: 'ACTIVE', color: '#f00' },
  { id: 'prj_old', name: 'Old site', status: 'COMPLETED', color: '#0f0' },
] as Project[];

function png(name: string, size: number): File {
  return new File([new Uint8Array(size)], name, { type: 'image/png' });
}

function renderPane(client: {
  logIssue: ReturnType<typeof vi.fn>;
  uploadIssueAttachment: ReturnType<typeof vi.fn>;
}) {
  const onDone = vi.fn();
  const view = renderInWindow(
    <LogIssuePane
      client={client as never}
      projects={projects}
      orgId="org_1"
      defaultProjectId="prj_web"
      onDone={onDone}
      onCancel={vi.fn()}
    />,
    { shell: false },
  );
  return { ...view, onDone };
}

function paste(files: File[]) {
  fireEvent.paste(screen.getByRole('textbox', { name: 'Details (optional)' }), {
    clipboardData: { files, items: [] },
  });
}

describe('LogIssuePane', () => {
  it('starts with the defaults and lists pasted images with their sizes', () => {
    renderPane({ logIssue: vi.fn(), uploadIssueAttachment: vi.fn() });
    expect(screen.getByRole('textbox', { name: 'Issue title' })).toHaveFocus();
    expect(screen.getByRole('combobox', { name: 'Type' })).toHaveValue('TECHNICAL');
    expect(screen.getByRole('combobox', { name: 'Severity' })).toHaveValue('MEDIUM');
    expect(screen.getByRole('button', { name: 'Project' })).toHaveTextContent('Website');
    expect(screen.getByRole('button', { name: 'Log issue' })).toBeDisabled();

    paste([png('one.png', 300), png('two.png', 5000), png('huge.png', 11 * 1024 * 1024)]);
    expect(screen.getByText('Pasted, will attach on save (2)')).toBeInTheDocument();
    expect(screen.getByText('1 KB')).toBeInTheDocument();
    expect(screen.getByText('5 KB')).toBeInTheDocument();
    expect(screen.getByText('huge.png is 11MB. The limit is 10MB.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Remove one.png' }));
    expect(screen.getByText('Pasted, will attach on save (1)')).toBeInTheDocument();
  });

  it('creates once and retries only the image that failed, with the fields locked meanwhile', async () => {
    const user = userEvent.setup();
    const logIssue = vi.fn(() =>
      Promise.resolve(normalizeIssue({ id: 'iss_9', projectId: 'prj_web', title: 'Disk full' })),
    );
    const uploads: string[] = [];
    let failTwo = true;
    const uploadIssueAttachment = vi.fn((_id: string, file: UploadFile) => {
      uploads.push(file.fileName);
      if (file.fileName === 'two.png' && failTwo) return Promise.reject(new Error('offline'));
      return Promise.resolve({});
    });
    const { onDone } = renderPane({ logIssue, uploadIssueAttachment });

    await user.type(screen.getByRole('textbox', { name: 'Issue title' }), '  Disk full ');
    await user.type(screen.getByRole('textbox', { name: 'Details (optional)' }), 'Steps');
    paste([png('one.png', 2048), png('two.png', 2048)]);
    await user.click(screen.getByRole('button', { name: 'Log issue' }));

    expect(
      await screen.findByText(
        'The issue was created, but two.png did not attach. Log issue again to retry them.',
      ),
    ).toBeInTheDocument();
    expect(logIssue).toHaveBeenCalledWith({
      title: 'Disk full',
      type: 'TECHNICAL',
      severity: 'MEDIUM',
      projectId: 'prj_web',
      description: 'Steps',
    });
    expect(onDone).not.toHaveBeenCalled();
    // What the issue was created with can no longer change here.
    expect(screen.getByRole('textbox', { name: 'Issue title' })).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Severity' })).toBeDisabled();
    expect(screen.getByRole('textbox', { name: 'Details (optional)' })).toHaveAttribute('readonly');

    failTwo = false;
    await user.click(screen.getByRole('button', { name: 'Log issue' }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith('iss_9', 'prj_web'));
    expect(logIssue).toHaveBeenCalledTimes(1);
    expect(uploads).toEqual(['one.png', 'two.png', 'two.png']);
  });

  it('words several failures with their number, and a create failure with the action', async () => {
    const user = userEvent.setup();
    const logIssue = vi
      .fn()
      .mockRejectedValueOnce({ status: 500, code: null, message: null })
      .mockResolvedValue(normalizeIssue({ id: 'iss_2', projectId: null }));
    const uploadIssueAttachment = vi.fn(() => Promise.reject(new Error('x')));
    const { onDone } = renderPane({ logIssue, uploadIssueAttachment });
    await user.type(screen.getByRole('textbox', { name: 'Issue title' }), 'Printer');
    paste([png('a.png', 10), png('b.png', 10)]);
    await user.click(screen.getByRole('button', { name: 'Log issue' }));
    expect(
      await screen.findByText('Something went wrong on the server. Please try again in a moment.'),
    ).toBeInTheDocument();
    expect(uploadIssueAttachment).not.toHaveBeenCalled();
    expect(screen.getByRole('textbox', { name: 'Issue title' })).toBeEnabled();

    await user.click(screen.getByRole('button', { name: 'Log issue' }));
    expect(
      await screen.findByText(
        'The issue was created, but 2 pasted images did not attach. Log issue again to retry them.',
      ),
    ).toBeInTheDocument();
    expect(onDone).not.toHaveBeenCalled();
  });
});
