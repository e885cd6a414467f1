import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeIssue } from '../data/issueModel';
import type { UploadFile } from '../data/rest/core';
import type { Project } from '../data/taskModel';
import { renderInWindow } from '../test/render';
import { pasteReadFailedText } from './LogIssueForm';
import { LogIssuePane } from './LogIssuePane';

// The shell's images of a paste, sent as the shell's event would.
const shellImages = vi.hoisted(() => ({
  handlers: new Set<(image: { url: string; mimeType: string; size: number }) => void>(),
  files: new Map<string, File>(),
}));
vi.mock('../bridge/clipboardImage', () => ({
  onClipboardImage: (handler: (image: { url: string; mimeType: string; size: number }) => void) => {
    shellImages.handlers.add(handler);
    return () => shellImages.handlers.delete(handler);
  },
  clipboardImageFile: (image: { url: string }) => {
    const file = shellImages.files.get(image.url);
    return file ? Promise.resolve(file) : Promise.reject(new Error('gone'));
  },
}));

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

function paste(files: File[], types: string[] = files.length > 0 ? ['Files'] : []) {
  fireEvent.paste(screen.getByRole('textbox', { name: 'Details (optional)' }), {
    clipboardData: { files, items: [], types },
  });
}

/** The shell's image of the user's paste keys; `file` null for one that is gone when read. */
function sendShellImage(file: File | null) {
  const url = `app://localhost/bytes/${shellImages.files.size}-${Math.random()}`;
  if (file) shellImages.files.set(url, file);
  act(() =>
    shellImages.handlers.forEach((h) =>
      h({ url, mimeType: file?.type ?? 'image/png', size: file?.size ?? 0 }),
    ),
  );
}

/** An image without a name, as the shell's bytes become a file. */
function shot(bytes: Uint8Array | string, size?: number): File {
  const f = new File([bytes as Uint8Array<ArrayBuffer>], '', { type: 'image/png' });
  if (size !== undefined) Object.defineProperty(f, 'size', { value: size });
  return f;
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

  describe('a pasted screenshot the web view gives no file of comes from the shell', () => {
    beforeEach(() => {
      shellImages.handlers.clear();
      shellImages.files.clear();
    });
    const screenshotName = /^screenshot-\d{4}-\d{2}-\d{2}-\d{6}\.png$/;

    it.each([
      { order: 'the paste, then the image', imageFirst: false },
      { order: 'the image, then the paste', imageFirst: true },
    ])('$order: the image waits in the list and is uploaded as it was', async ({ imageFirst }) => {
      const user = userEvent.setup();
      const logIssue = vi.fn(() =>
        Promise.resolve(normalizeIssue({ id: 'iss_4', projectId: null })),
      );
      const uploadIssueAttachment = vi.fn((_id: string, _file: UploadFile) => Promise.resolve({}));
      const { onDone } = renderPane({ logIssue, uploadIssueAttachment });
      const bytes = Uint8Array.from({ length: 3000 }, (_, i) => i % 251);
      await user.type(screen.getByRole('textbox', { name: 'Issue title' }), 'Glitch');

      if (imageFirst) sendShellImage(shot(bytes));
      paste([]);
      if (!imageFirst) sendShellImage(shot(bytes));

      expect(await screen.findByText('Pasted, will attach on save (1)')).toBeInTheDocument();
      expect(screen.getByText(screenshotName)).toBeInTheDocument();
      expect(screen.getByText('3 KB')).toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: 'Log issue' }));
      await waitFor(() => expect(onDone).toHaveBeenCalledWith('iss_4', 'prj_web'));
      const [issueId, sent] = uploadIssueAttachment.mock.calls[0]!;
      expect(issueId).toBe('iss_4');
      expect(sent.fileName).toMatch(screenshotName);
      expect(sent.mimeType).toBe('image/png');
      expect(sent.bytes).toEqual(bytes);
    });

    it('a too-large image gets the note, one that cannot be read says so, text takes nothing', async () => {
      renderPane({ logIssue: vi.fn(), uploadIssueAttachment: vi.fn() });
      paste([]);
      sendShellImage(shot('x', 12 * 1024 * 1024));
      expect(
        await screen.findByText(/^screenshot-[\d-]+\.png is 12MB\. The limit is 10MB\.$/),
      ).toBeInTheDocument();

      paste([]);
      sendShellImage(null);
      expect(await screen.findByText(pasteReadFailedText)).toBeInTheDocument();

      paste([], ['text/plain']);
      sendShellImage(shot('y'));
      paste([], ['Files']);
      await act(() => Promise.resolve());
      expect(screen.queryByText(/Pasted, will attach on save/)).not.toBeInTheDocument();
    });

    it('waits while logging; the locked form after a partial failure still takes one', async () => {
      const user = userEvent.setup();
      let finishLog: () => void = () => undefined;
      const logIssue = vi.fn(
        () =>
          new Promise((resolve) => {
            finishLog = () => resolve(normalizeIssue({ id: 'iss_5', projectId: 'prj_web' }));
          }),
      );
      let failFirst = true;
      const uploads: string[] = [];
      const uploadIssueAttachment = vi.fn((_id: string, file: UploadFile) => {
        uploads.push(file.fileName);
        if (failFirst) {
          failFirst = false;
          return Promise.reject(new Error('offline'));
        }
        return Promise.resolve({});
      });
      const { onDone } = renderPane({ logIssue, uploadIssueAttachment });
      await user.type(screen.getByRole('textbox', { name: 'Issue title' }), 'Crash');
      paste([png('first.png', 10)]);
      await user.click(screen.getByRole('button', { name: 'Log issue' }));

      // While the issue is being logged the list is what gets uploaded: a paste is not taken.
      paste([]);
      sendShellImage(shot('late'));
      await act(() => Promise.resolve());
      expect(screen.getByText('Pasted, will attach on save (1)')).toBeInTheDocument();

      act(() => finishLog());
      expect(
        await screen.findByText(
          'The issue was created, but first.png did not attach. Log issue again to retry them.',
        ),
      ).toBeInTheDocument();
      expect(screen.getByRole('textbox', { name: 'Issue title' })).toBeDisabled();

      paste([]);
      sendShellImage(shot('more'));
      expect(await screen.findByText('Pasted, will attach on save (2)')).toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: 'Log issue' }));
      await waitFor(() => expect(onDone).toHaveBeenCalledWith('iss_5', 'prj_web'));
      expect(logIssue).toHaveBeenCalledTimes(1);
      expect(uploads).toEqual(['first.png', 'first.png', expect.stringMatching(screenshotName)]);
    });
  });
});
