import { useEffect, useMemo, useRef, useState, type ClipboardEvent } from 'react';
import { createPortal } from 'react-dom';
import type { UploadFile } from '../data/rest/core';
import { attachmentPreviewKind, formatFileSize, type Attachment } from '../data/taskModel';
import { FailedLine } from '../ui/FailedLine';
import { Spinner } from '../ui/Spinner';
import { titleBarHeight } from '../ui/TitleBar';
import { errorMessageOf } from './errors';
import {
  collectPastedImages,
  readFileBytes,
  toUploadFile,
  tooLargeImagesMessage,
} from './pastedImages';
import { useShellImagePaste, type PastedFiles } from './useShellImagePaste';
import { useMountedRef } from '../lib/useMountedRef';
import { LoadQueue, thumbnailsAtOnce } from './loadQueue';

export const uploadFailedText = 'Upload failed.';
export const removeFailedText = 'Could not remove that file.';
export const pasteFailedText = 'Could not attach the pasted image.';
export const openFailedText = (fileName: string) => `Could not open ${fileName}.`;
export const emptyUploadableText =
  'No files yet. Attach a screenshot or a log, or paste one straight in, to make this easier to fix.';
export const filesOfflineText = "Files can't be shown while offline.";

export type LoadBytes = (attachmentId: string) => Promise<Uint8Array>;
/** A thumbnail's load: it may wait its turn, and the signal takes it out of the line. */
export type LoadThumbnailBytes = (
  attachmentId: string,
  signal?: AbortSignal,
) => Promise<Uint8Array>;

/** A local URL of the bytes, typed so the page shows them as what they are. */
function objectUrlOf(bytes: Uint8Array, mimeType: string): string {
  return URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
}

export interface AttachmentsSectionProps {
  attachments: readonly Attachment[];
  loading?: boolean;
  /** The owner's error, e.g. the list failed to load: said instead of the empty text. */
  error?: string | null;
  /** Loads the list again: offered beside the owner's error. */
  onRetry?: () => unknown;
  onUpload?: (file: UploadFile) => Promise<unknown>;
  onDelete?: (attachmentId: string) => Promise<unknown>;
  loadBytes?: LoadBytes;
  readOnly?: boolean;
  zoomable?: boolean;
  /** The list was never loaded and cannot be while offline: said instead of "No files.". */
  notLoadedOffline?: boolean;
}

interface Viewer {
  url: string;
  attachment: Attachment;
  owned: boolean;
  /** The button it was opened from, which takes the focus back when it closes. */
  opener: HTMLElement | null;
}

const fileMark = (
  <svg
    viewBox="0 0 24 24"
    className="h-5 w-5"
    fill="none"
    stroke="currentColor"
    strokeWidth={2}
    aria-hidden="true"
  >
    <path d="M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z" />
    <path d="M14 3v5h5" />
  </svg>
);

/** The files of a task or an issue: thumbnails, a viewer, upload by choice or paste, removal. */
export function AttachmentsSection({
  attachments,
  loading = false,
  error = null,
  onRetry,
  onUpload,
  onDelete,
  loadBytes,
  readOnly = false,
  zoomable = false,
  notLoadedOffline = false,
}: AttachmentsSectionProps) {
  const [viewer, setViewer] = useState<Viewer | null>(null);
  const [busy, setBusy] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const mounted = useMountedRef();
  // One line for the thumbnails of this list, kept when the owner hands a new `loadBytes`.
  const [thumbnailQueue] = useState(() => new LoadQueue(thumbnailsAtOnce));
  const loadThumbnail = useMemo<LoadThumbnailBytes | undefined>(
    () => (loadBytes ? (id, signal) => thumbnailQueue.run(() => loadBytes(id), signal) : undefined),
    [loadBytes, thumbnailQueue],
  );

  const canUpload = !readOnly && !!onUpload;
  const canDelete = !readOnly && !!onDelete;

  const run = async (work: () => Promise<void>, fallback: string) => {
    setBusy(true);
    try {
      await work();
    } catch (err) {
      if (mounted.current) setLocalError(errorMessageOf(err, fallback));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const onChosen = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file || !onUpload) return;
    setLocalError(null);
    await run(async () => {
      const bytes = await readFileBytes(file);
      await onUpload({
        fileName: file.name,
        mimeType: file.type || 'application/octet-stream',
        bytes,
      });
    }, uploadFailedText);
    // Emptied so choosing the same file again uploads it again.
    input.value = '';
  };

  // The images of one paste: the note for the too-large ones, then the others uploaded in order.
  const uploadPasted = ({ images, tooLarge }: PastedFiles) => {
    setLocalError(tooLargeImagesMessage(tooLarge));
    if (images.length === 0 || !onUpload) return;
    void run(async () => {
      for (const image of images) await onUpload(await toUploadFile(image));
    }, pasteFailedText);
  };

  // A paste of an image alone on the clipboard reaches the page empty; the shell sends the image.
  const pasteWithoutImages = useShellImagePaste({
    enabled: canUpload,
    ready: () => canUpload && !busy,
    onPasted: uploadPasted,
    onReadFailed: () => setLocalError(pasteFailedText),
  });

  const onPaste = (e: ClipboardEvent<HTMLElement>) => {
    if (!canUpload || busy || !onUpload) return;
    const pasted = collectPastedImages(e.clipboardData, new Date());
    if (pasted.images.length > 0 || pasted.tooLarge.length > 0) {
      e.preventDefault();
      uploadPasted(pasted);
      return;
    }
    pasteWithoutImages(e.clipboardData);
  };

  const remove = (id: string) => {
    if (!onDelete) return;
    setLocalError(null);
    void run(async () => {
      await onDelete(id);
    }, removeFailedText);
  };

  const openViewer = async (attachment: Attachment, opener: HTMLElement) => {
    if (!loadBytes || opening) return;
    setOpening(attachment.id);
    try {
      const bytes = await loadBytes(attachment.id);
      if (!mounted.current) return;
      setViewer({ url: objectUrlOf(bytes, attachment.mimeType), attachment, owned: true, opener });
    } catch {
      if (mounted.current) setLocalError(openFailedText(attachment.fileName));
    } finally {
      if (mounted.current) setOpening(null);
    }
  };

  // The viewer's own URL goes when the viewer closes or the section goes away.
  useEffect(() => {
    if (!viewer?.owned) return;
    const url = viewer.url;
    return () => URL.revokeObjectURL(url);
  }, [viewer]);

  // One line says what is wrong: a list never loaded offline says so, and the owner's load error
  // stands instead of the empty text, never beside it.
  const offlineNote = notLoadedOffline && attachments.length === 0;
  const ownerError = offlineNote ? null : error;
  const shownError = ownerError ?? localError;

  return (
    <section
      aria-label={canUpload ? 'Attachments, paste a screenshot to attach it' : undefined}
      tabIndex={canUpload ? -1 : undefined}
      onPaste={canUpload ? onPaste : undefined}
      className="outline-none"
      data-testid="attachments"
    >
      <div className="mb-1 flex items-center gap-2">
        <h2 className="text-sm font-semibold text-slate-800 dark:text-slate-100">
          Attachments
          {attachments.length > 0 ? (
            <span className="ml-1 font-normal text-slate-500">{attachments.length}</span>
          ) : null}
        </h2>
        {canUpload ? (
          <>
            <button
              type="button"
              disabled={busy}
              onClick={() => fileRef.current?.click()}
              className="ml-auto flex items-center gap-1 rounded-md px-2 py-0.5 text-sm text-primary disabled:opacity-60"
            >
              {busy ? (
                <>
                  <Spinner size={12} />
                  Uploading…
                </>
              ) : (
                <>
                  <svg
                    viewBox="0 0 24 24"
                    className="h-4 w-4"
                    fill="none"
                    stroke="currentColor"
                    strokeWidth={2}
                    aria-hidden="true"
                  >
                    <path d="m21 12-8.5 8.5a5 5 0 0 1-7-7L14 5a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 8" />
                  </svg>
                  Attach
                </>
              )}
            </button>
            <input
              ref={fileRef}
              type="file"
              hidden
              aria-label="Attach a file to this issue"
              onChange={(e) => void onChosen(e.currentTarget)}
            />
          </>
        ) : null}
      </div>
      {shownError ? (
        <FailedLine
          role="alert"
          className="mb-1 text-xs text-red-600 dark:text-red-400"
          text={shownError}
          onRetry={ownerError ? onRetry : undefined}
        />
      ) : null}
      {loading ? (
        <p className="text-sm text-slate-500">Loading attachments…</p>
      ) : offlineNote ? (
        <p className="text-sm text-slate-500">{filesOfflineText}</p>
      ) : attachments.length === 0 ? (
        error ? null : (
          <p className="text-sm text-slate-500">{canUpload ? emptyUploadableText : 'No files.'}</p>
        )
      ) : (
        <ul className="space-y-1">
          {attachments.map((a) => {
            const kind = attachmentPreviewKind(a);
            const sizeText = formatFileSize(a.size);
            return (
              <li key={a.id} className="flex items-center gap-2">
                <div className="flex h-10 w-10 shrink-0 items-center justify-center text-slate-400">
                  {kind === 'image' && loadThumbnail ? (
                    <AttachmentThumbnail
                      attachment={a}
                      loadBytes={loadThumbnail}
                      onZoom={
                        zoomable
                          ? (url, opener) => setViewer({ url, attachment: a, owned: false, opener })
                          : undefined
                      }
                    />
                  ) : zoomable && loadBytes && kind !== 'none' ? (
                    <button
                      type="button"
                      title={`View ${a.fileName}`}
                      aria-label={`View ${a.fileName}`}
                      disabled={opening !== null}
                      onClick={(e) => void openViewer(a, e.currentTarget)}
                      className="flex h-10 w-10 items-center justify-center rounded hover:bg-slate-100 disabled:opacity-60 dark:hover:bg-slate-800"
                    >
                      {opening === a.id ? <Spinner size={14} /> : fileMark}
                    </button>
                  ) : (
                    fileMark
                  )}
                </div>
                <div className="min-w-0 flex-1">
                  <div
                    className="truncate text-sm text-slate-800 dark:text-slate-100"
                    title={a.fileName}
                  >
                    {a.fileName}
                  </div>
                  <div className="text-xs text-slate-500">
                    {sizeText}
                    {a.uploadedBy?.name ? ` · ${a.uploadedBy.name}` : ''}
                  </div>
                </div>
                {canDelete ? (
                  <button
                    type="button"
                    title="Remove"
                    aria-label={`Remove ${a.fileName}`}
                    disabled={busy}
                    onClick={() => remove(a.id)}
                    className="flex h-7 w-7 items-center justify-center rounded text-slate-400 hover:bg-slate-100 hover:text-slate-700 disabled:opacity-60 dark:hover:bg-slate-800"
                  >
                    <svg
                      viewBox="0 0 24 24"
                      className="h-4 w-4"
                      fill="none"
                      stroke="currentColor"
                      strokeWidth={2}
                      aria-hidden="true"
                    >
                      <path d="M18 6 6 18M6 6l12 12" />
                    </svg>
                  </button>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      {viewer ? (
        <AttachmentLightbox
          url={viewer.url}
          attachment={viewer.attachment}
          onClose={() => setViewer(null)}
          returnFocusTo={viewer.opener}
        />
      ) : null}
    </section>
  );
}

/** A small preview of an image file; its bytes are downloaded once per attachment. */
export function AttachmentThumbnail({
  attachment,
  loadBytes,
  onZoom,
}: {
  attachment: Attachment;
  loadBytes: LoadThumbnailBytes;
  onZoom?: (url: string, opener: HTMLElement) => void;
}) {
  const { id, mimeType } = attachment;
  const key = `${id}\u0000${mimeType}`;
  // What the last load gave; the result of another id or type counts as still loading.
  const [loaded, setLoaded] = useState<{ key: string; url: string | null; failed: boolean }>({
    key: '',
    url: null,
    failed: false,
  });

  useEffect(() => {
    let live = true;
    let url: string | null = null;
    // A thumbnail that goes while it waits for its turn never downloads.
    const gone = new AbortController();
    loadBytes(id, gone.signal).then(
      (bytes) => {
        if (!live) return;
        url = objectUrlOf(bytes, mimeType);
        setLoaded({ key, url, failed: false });
      },
      () => {
        if (live) setLoaded({ key, url: null, failed: true });
      },
    );
    return () => {
      live = false;
      gone.abort();
      if (url) URL.revokeObjectURL(url);
    };
  }, [key, id, mimeType, loadBytes]);

  const state = loaded.key === key ? loaded : { url: null, failed: false };
  // A file that cannot be loaded leaves its preview slot empty.
  if (state.failed) return null;
  if (!state.url) {
    return (
      <span
        data-testid="thumbnail-placeholder"
        className="block h-10 w-10 rounded bg-slate-200 dark:bg-slate-700"
      />
    );
  }
  const image = <img src={state.url} alt="" className="h-10 w-10 rounded object-cover" />;
  if (!onZoom) return image;
  const url = state.url;
  return (
    <button
      type="button"
      title={`View ${attachment.fileName}`}
      aria-label={`View ${attachment.fileName} full size`}
      onClick={(e) => onZoom(url, e.currentTarget)}
      className="group relative block h-10 w-10"
    >
      {image}
      <span
        className="absolute inset-0 hidden items-center justify-center rounded bg-black/30 text-white group-hover:flex"
        aria-hidden="true"
      >
        <svg
          viewBox="0 0 24 24"
          className="h-4 w-4"
          fill="none"
          stroke="currentColor"
          strokeWidth={2}
        >
          <circle cx="11" cy="11" r="7" />
          <path d="m20 20-3.5-3.5" />
        </svg>
      </span>
    </button>
  );
}

/**
 * The viewer over the page below the window's title bar: the image, or a PDF in a frame. It takes
 * the focus while open and gives it back to `returnFocusTo` when it closes.
 */
export function AttachmentLightbox({
  url,
  attachment,
  onClose,
  returnFocusTo = null,
}: {
  url: string;
  attachment: Attachment;
  onClose: () => void;
  returnFocusTo?: HTMLElement | null;
}) {
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // Used up here: the detail underneath must not close on the same key.
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  useEffect(() => {
    closeButton.current?.focus();
    return () => {
      // Not when the whole section went away with the viewer.
      if (returnFocusTo?.isConnected) returnFocusTo.focus();
    };
  }, [returnFocusTo]);

  const pdf = attachmentPreviewKind(attachment) === 'pdf';
  return createPortal(
    <div
      role="dialog"
      aria-modal="true"
      aria-label={attachment.fileName}
      // Starts below the window's own title bar, so the window can still be moved, minimized and
      // closed while the viewer is open. Opaque enough to read without the blur.
      className="fixed inset-x-0 bottom-0 z-[100] flex flex-col bg-black/90 backdrop-blur-sm"
      style={{ top: titleBarHeight }}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="flex items-center gap-3 border-b border-white/10 bg-black/40 px-4 py-2 text-white">
        <span className="truncate text-sm font-medium">{attachment.fileName}</span>
        <span className="text-xs text-white/70">{formatFileSize(attachment.size)}</span>
        <button
          ref={closeButton}
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="ml-auto rounded-md px-2 py-1 text-sm hover:bg-white/10"
        >
          Close
        </button>
      </div>
      <div
        className="flex min-h-0 flex-1 items-center justify-center p-4"
        onClick={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
      >
        {pdf ? (
          <iframe
            src={url}
            title={attachment.fileName}
            className="h-full w-full rounded bg-white"
          />
        ) : (
          <img
            src={url}
            alt={attachment.fileName}
            className="max-h-full max-w-full object-contain"
          />
        )}
      </div>
    </div>,
    document.body,
  );
}
