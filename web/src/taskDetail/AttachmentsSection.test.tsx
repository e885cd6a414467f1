import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UploadFile } from '../data/rest/core';
import type { Attachment } from '../data/taskModel';
import { renderInWindow } from '../test/render';
import {
  AttachmentsSection,
  emptyUploadableText,
  filesOfflineText,
  type AttachmentsSectionProps,
} from './AttachmentsSection';
import { shellImagePairMs } from './useShellImagePaste';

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

const file = (id: string, fileName: string, mimeType: string, size = 2048): Attachment => ({
  id,
  fileName,
  mimeType,
  size,
  createdAt: '',
  uploadedBy: { id: 'u1', name: 'Dana Reyes', avatar: null, isAgentPersona: false },
});

const png = file('a1', 'shot.png', 'image/png');
const pdf = file('a2', 'spec.pdf', 'application/pdf', 3 * 1024 * 1024);
const txt = file('a3', 'notes.txt', 'text/plain', 12);

let created: string[];
let revoked: string[];
beforeEach(() => {
  created = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${++n}`;
    created.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});
afterEach(() => vi.restoreAllMocks());

function renderSection(props: Partial<AttachmentsSectionProps> = {}) {
  return renderInWindow(<AttachmentsSection attachments={[]} {...props} />, { shell: false });
}

describe('AttachmentsSection', () => {
  it('lists files with size and uploader; thumbnails load once and release their URL', async () => {
    const loadBytes = vi.fn(() => Promise.resolve(new Uint8Array([1, 2, 3])));
    const view = renderSection({
      attachments: [png, pdf, txt],
      loadBytes,
      zoomable: true,
      onDelete: vi.fn(),
    });
    expect(screen.getByText('2 KB · Dana Reyes')).toBeInTheDocument();
    expect(screen.getByText('3.0 MB · Dana Reyes')).toBeInTheDocument();
    const zoom = await screen.findByRole('button', { name: 'View shot.png full size' });
    expect(loadBytes).toHaveBeenCalledExactlyOnceWith('a1');
    // The PDF opens in the viewer; plain text only has a mark.
    expect(screen.getByRole('button', { name: 'View spec.pdf' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /View notes.txt/ })).not.toBeInTheDocument();

    await userEvent.click(zoom);
    const dialog = screen.getByRole('dialog', { name: 'shot.png' });
    expect(dialog.querySelector('img')).toHaveAttribute('src', created[0]);
    // The viewer has the focus; Escape closes it, is used up (the detail underneath stays open)
    // and puts the focus back on the thumbnail it was opened from.
    expect(screen.getByRole('button', { name: 'Close' })).toHaveFocus();
    expect(fireEvent.keyDown(document.activeElement!, { key: 'Escape' })).toBe(false);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(zoom).toHaveFocus();
    // The thumbnail keeps its URL until it goes away.
    expect(revoked).toEqual([]);
    view.unmount();
    expect(revoked).toEqual([created[0]]);
  });

  it('a task with many images downloads its thumbnails a few at a time', async () => {
    const images = Array.from({ length: 40 }, (_, i) =>
      file(`i${i}`, `shot-${i}.png`, 'image/png'),
    );
    let running = 0;
    let most = 0;
    const waiting: Array<() => void> = [];
    const tried = new Set<string>();
    const loadBytes = vi.fn((id: string) => {
      running += 1;
      most = Math.max(most, running);
      const again = tried.has(id);
      tried.add(id);
      return new Promise<Uint8Array>((resolve, reject) => {
        waiting.push(() => {
          running -= 1;
          // The shell refuses one for its bound once (it takes its turn again), and one file
          // cannot be had at all.
          if (id === 'i7' && !again)
            reject(
              'fetch_bytes: refused: 16 downloads are already running; wait for one to finish',
            );
          else if (id === 'i8') reject('fetch_bytes: HTTP 404');
          else resolve(new Uint8Array([1]));
        });
      });
    });
    const view = renderSection({ attachments: images, loadBytes });
    await waitFor(() => expect(loadBytes).toHaveBeenCalledTimes(4));
    const drain = async () => {
      while (waiting.length > 0) {
        await act(async () => {
          waiting.shift()!();
          await new Promise((r) => setTimeout(r, 0));
        });
      }
    };
    await drain();
    await waitFor(() => expect(loadBytes).toHaveBeenCalledTimes(41), { timeout: 3000 });
    await drain();
    expect(most).toBe(4);
    expect(loadBytes.mock.calls.map(([id]) => id)).toEqual([...images.map((a) => a.id), 'i7']);
    await waitFor(() => expect(view.container.querySelectorAll('img')).toHaveLength(39));
    const thumbnailOf = (name: string) =>
      screen.getByText(name).closest('li')!.querySelector('img');
    expect(thumbnailOf('shot-7.png')).not.toBeNull();
    expect(thumbnailOf('shot-8.png')).toBeNull();
    expect(screen.queryAllByTestId('thumbnail-placeholder')).toHaveLength(0);

    // Thumbnails that go while they wait their turn never download.
    view.unmount();
    const more = Array.from({ length: 10 }, (_, i) => file(`m${i}`, `m-${i}.png`, 'image/png'));
    const pending = vi.fn(() => new Promise<Uint8Array>(() => {}));
    renderSection({ attachments: more, loadBytes: pending }).unmount();
    await act(async () => {
      await Promise.resolve();
    });
    expect(pending).toHaveBeenCalledTimes(4);
  });

  it('a thumbnail that cannot load vanishes; a late load after unmount is dropped', async () => {
    let finish!: (b: Uint8Array) => void;
    const loadBytes = vi
      .fn()
      .mockRejectedValueOnce('fetch_bytes: HTTP 404')
      .mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const view = renderSection({ attachments: [png], loadBytes });
    await waitFor(() =>
      expect(screen.queryByTestId('thumbnail-placeholder')).not.toBeInTheDocument(),
    );
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
    view.unmount();
    renderSection({ attachments: [png], loadBytes }).unmount();
    await act(async () => {
      finish(new Uint8Array([1]));
      await Promise.resolve();
    });
    expect(created).toEqual([]);
  });

  it('opens a PDF through the byte loader and releases the URL on close', async () => {
    const loadBytes = vi.fn(() => Promise.resolve(new Uint8Array([37, 80, 68, 70])));
    renderSection({ attachments: [pdf], loadBytes, zoomable: true });
    const view = screen.getByRole('button', { name: 'View spec.pdf' });
    await userEvent.click(view);
    const dialog = await screen.findByRole('dialog', { name: 'spec.pdf' });
    expect(dialog.querySelector('iframe')).toHaveAttribute('title', 'spec.pdf');
    fireEvent.click(dialog);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(view).toHaveFocus();
    expect(revoked).toEqual(created);
  });

  it('names the file it could not open', async () => {
    renderSection({
      attachments: [pdf],
      loadBytes: () => Promise.reject('fetch_bytes: HTTP 500'),
      zoomable: true,
    });
    await userEvent.click(screen.getByRole('button', { name: 'View spec.pdf' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not open spec.pdf.');
  });

  it('uploads a chosen file, and the same file again', async () => {
    const onUpload = vi.fn(() => Promise.resolve());
    renderSection({ onUpload });
    expect(screen.getByText(emptyUploadableText)).toBeInTheDocument();
    const input = screen.getByLabelText('Attach a file to this issue');
    const chosen = new File(['hello'], 'log.txt', { type: '' });
    await userEvent.upload(input, chosen);
    // The user can choose again once the first upload is over (the button is busy until then).
    await waitFor(() => expect(screen.getByRole('button', { name: /Attach/ })).toBeEnabled());
    await act(() => Promise.resolve());
    await userEvent.upload(input, chosen);
    await waitFor(() => expect(onUpload).toHaveBeenCalledTimes(2));
    const [sent] = onUpload.mock.calls[1] as unknown as [UploadFile];
    expect(sent.fileName).toBe('log.txt');
    expect(sent.mimeType).toBe('application/octet-stream');
    expect(new TextDecoder().decode(sent.bytes)).toBe('hello');
  });

  it('shows upload and removal failures', async () => {
    const onUpload = vi.fn().mockRejectedValue({});
    const onDelete = vi.fn().mockRejectedValue(new Error('Gone already.'));
    renderSection({ attachments: [txt], onUpload, onDelete });
    await userEvent.upload(
      screen.getByLabelText('Attach a file to this issue'),
      new File(['x'], 'a.txt'),
    );
    expect(await screen.findByRole('alert')).toHaveTextContent('Upload failed.');
    await userEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Gone already.');
    onDelete.mockRejectedValue({});
    await userEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not remove that file.');
  });

  it('uploads pasted images that fit and names the ones over the limit', async () => {
    const onUpload = vi.fn(() => Promise.resolve());
    renderSection({ onUpload });
    const section = screen.getByRole('region', {
      name: 'Attachments, paste a screenshot to attach it',
    });
    const big = (name: string) => {
      const f = new File(['x'], name, { type: 'image/png' });
      Object.defineProperty(f, 'size', { value: 12 * 1024 * 1024 });
      return f;
    };
    const small = new File(['tiny'], 'small.png', { type: 'image/png' });
    fireEvent.paste(section, { clipboardData: { files: [big('big.png')], items: [] } });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'big.png is 12MB. The limit is 10MB.',
    );
    expect(onUpload).not.toHaveBeenCalled();

    fireEvent.paste(section, {
      clipboardData: { files: [small, big('a.png'), big('b.png')], items: [] },
    });
    await waitFor(() => expect(onUpload).toHaveBeenCalledTimes(1));
    expect(onUpload).toHaveBeenCalledWith(expect.objectContaining({ fileName: 'small.png' }));
    expect(screen.getByRole('alert')).toHaveTextContent(
      '2 pasted images were over the 10MB limit.',
    );
  });

  it('leaves a paste of plain text alone; stops at the first failed pasted upload', async () => {
    const onUpload = vi.fn().mockRejectedValue({});
    renderSection({ onUpload });
    const section = screen.getByRole('region', { name: /paste a screenshot/ });
    const event = new Event('paste', { bubbles: true, cancelable: true });
    Object.assign(event, {
      clipboardData: { files: [], items: [{ kind: 'string', type: 'text/plain' }] },
    });
    section.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);

    const a = new File(['a'], 'a.png', { type: 'image/png' });
    const b = new File(['b'], 'b.png', { type: 'image/png' });
    fireEvent.paste(section, { clipboardData: { files: [a, b], items: [] } });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not attach the pasted image.',
    );
    expect(onUpload).toHaveBeenCalledTimes(1);
  });

  describe('a pasted image the web view gives no file of comes from the shell', () => {
    const sendShellImage = (bytes: string) => {
      const url = `app://localhost/bytes/${shellImages.files.size}`;
      shellImages.files.set(url, new File([bytes], '', { type: 'image/png' }));
      act(() => shellImages.handlers.forEach((h) => h({ url, mimeType: 'image/png', size: 4 })));
    };
    const paste = (types: string[]) =>
      fireEvent.paste(screen.getByRole('region', { name: /paste a screenshot/ }), {
        clipboardData: { files: [], items: [], types },
      });
    let now: number;
    beforeEach(() => {
      shellImages.handlers.clear();
      shellImages.files.clear();
      now = 1_000_000;
      vi.spyOn(Date, 'now').mockImplementation(() => now);
    });

    it.each([
      { order: 'the image, then the paste', imageFirst: true, gap: shellImagePairMs, uploads: 1 },
      { order: 'the paste, then the image', imageFirst: false, gap: shellImagePairMs, uploads: 1 },
      {
        order: 'an older image, then the paste',
        imageFirst: true,
        gap: shellImagePairMs + 1,
        uploads: 0,
      },
      {
        order: 'an older paste, then the image',
        imageFirst: false,
        gap: shellImagePairMs + 1,
        uploads: 0,
      },
    ])('$order: $uploads upload(s)', async ({ imageFirst, gap, uploads }) => {
      const onUpload = vi.fn((_: UploadFile) => Promise.resolve());
      renderSection({ onUpload });
      if (imageFirst) sendShellImage('shot');
      else paste([]);
      now += gap;
      if (imageFirst) paste([]);
      else sendShellImage('shot');
      if (uploads === 0) {
        await act(() => Promise.resolve());
        expect(onUpload).not.toHaveBeenCalled();
        return;
      }
      await waitFor(() => expect(onUpload).toHaveBeenCalledTimes(1));
      const sent = onUpload.mock.calls[0]![0];
      expect(sent.fileName).toMatch(/^screenshot-\d{4}-\d{2}-\d{2}-\d{6}\.png$/);
      expect(sent.mimeType).toBe('image/png');
      expect(new TextDecoder().decode(sent.bytes)).toBe('shot');
    });

    it("a paste of text or of files never takes the shell's image", async () => {
      const onUpload = vi.fn(() => Promise.resolve());
      renderSection({ onUpload });
      paste(['text/plain']);
      sendShellImage('shot');
      paste(['Files']);
      await act(() => Promise.resolve());
      expect(onUpload).not.toHaveBeenCalled();
    });
  });

  it('read-only: no Attach, no remove buttons, "No files."; the owner\'s error wins', () => {
    const view = renderSection({ readOnly: true, onUpload: vi.fn(), onDelete: vi.fn() });
    expect(screen.getByText('No files.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Attach' })).not.toBeInTheDocument();
    view.rerender(
      <AttachmentsSection
        attachments={[txt]}
        readOnly
        onDelete={vi.fn()}
        error="Couldn't load attachments."
      />,
    );
    expect(screen.queryByRole('button', { name: /Remove/ })).not.toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't load attachments.");
  });

  it.each([
    ['a failed list', { error: "Couldn't load attachments." }, "Couldn't load attachments."],
    [
      'a failed list, read-only',
      { error: "Couldn't load attachments.", readOnly: true },
      "Couldn't load attachments.",
    ],
    ['a list never loaded offline', { notLoadedOffline: true, readOnly: true }, filesOfflineText],
    [
      'a list that failed, then never loaded offline',
      { error: "Couldn't load attachments.", notLoadedOffline: true, readOnly: true },
      filesOfflineText,
    ],
  ] as const)('%s says exactly one thing', (_what, props, line) => {
    renderSection({ onUpload: vi.fn(), ...props });
    const section = screen.getByTestId('attachments');
    expect(
      within(section)
        .getAllByText(/./, { selector: 'p' })
        .map((p) => p.textContent),
    ).toEqual([line]);
  });

  it('a list never loaded offline says it cannot be shown, not "No files."', () => {
    const view = renderSection({ readOnly: true, notLoadedOffline: true });
    expect(screen.getByText(filesOfflineText)).toBeInTheDocument();
    expect(screen.queryByText('No files.')).not.toBeInTheDocument();
    view.rerender(<AttachmentsSection attachments={[]} loading readOnly notLoadedOffline />);
    expect(screen.getByText('Loading attachments…')).toBeInTheDocument();
    expect(screen.queryByText(filesOfflineText)).not.toBeInTheDocument();
  });
});
