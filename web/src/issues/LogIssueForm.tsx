import { useEffect, useMemo, useRef, useState, type ClipboardEvent } from 'react';
import {
  issueSeverities,
  issueSeverityLabels,
  issueTypeLabels,
  issueTypes,
  type IssueSeverity,
  type IssueType,
} from '../data/issueModel';
import { pickableProjects, type Project } from '../data/taskModel';
import {
  collectPastedImages,
  tooLargeImagesMessage,
  useShellImagePaste,
  type PastedFiles,
  type PastedImage,
} from '../taskDetail';
import { ProjectPicker } from '../tasks/ProjectPicker';
import { FormError } from '../ui/FormError';
import { OptionSelect } from '../ui/OptionSelect';
import { Spinner } from '../ui/Spinner';
import { buildIssueDraft, sizeInKb, type IssueDraft } from './issueListLogic';

export interface LogIssueFormProps {
  projects: readonly Project[];
  defaultProjectId?: string | null;
  busy: boolean;
  error: string | null;
  /**
   * The issue exists already and only some images are left to attach: what it was logged with
   * can no longer change here, so the fields are locked.
   */
  locked?: boolean;
  onSubmit: (draft: IssueDraft, images: PastedImage[]) => void;
  onCancel: () => void;
}

export const pasteReadFailedText = 'The pasted image could not be read. Copy it and paste again.';

const fieldClass =
  'w-full rounded-md border border-slate-200 bg-transparent px-3 py-1.5 text-sm disabled:opacity-60 dark:border-slate-700';
const labelClass = 'mb-1 block text-xs font-medium text-slate-600 dark:text-slate-300';

export function LogIssueForm({
  projects,
  defaultProjectId = null,
  busy,
  error,
  locked = false,
  onSubmit,
  onCancel,
}: LogIssueFormProps) {
  const [title, setTitle] = useState('');
  const [projectId, setProjectId] = useState<string | null>(defaultProjectId ?? null);
  const [type, setType] = useState<IssueType>('TECHNICAL');
  const [severity, setSeverity] = useState<IssueSeverity>('MEDIUM');
  const [description, setDescription] = useState('');
  const [images, setImages] = useState<PastedImage[]>([]);
  // The too-large note, or why a pasted image did not come through.
  const [pasteNote, setPasteNote] = useState<string | null>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => titleRef.current?.focus(), []);

  const choices = useMemo(() => pickableProjects(projects, projectId), [projects, projectId]);
  const fieldsOff = busy || locked;

  const addPasted = (pasted: PastedFiles) => {
    setPasteNote(tooLargeImagesMessage(pasted.tooLarge));
    if (pasted.images.length > 0) setImages((list) => [...list, ...pasted.images]);
  };

  // The list is what the running submit uploads: an image added meanwhile would be dropped when
  // the issue is done, so pastes wait until it is over. A locked form still takes them.
  const pasteWithoutImages = useShellImagePaste({
    enabled: true,
    ready: () => !busy,
    onPasted: addPasted,
    onReadFailed: () => setPasteNote(pasteReadFailedText),
  });

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    if (busy) return;
    const pasted = collectPastedImages(e.clipboardData, new Date());
    if (pasted.images.length === 0 && pasted.tooLarge.length === 0) {
      // An image alone on the clipboard reaches the page empty; the shell sends it.
      pasteWithoutImages(e.clipboardData);
      return;
    }
    e.preventDefault();
    addPasted(pasted);
  };

  const submit = () => {
    if (busy || title.trim() === '') return;
    onSubmit(buildIssueDraft({ title, type, severity, projectId, description }), images);
  };

  return (
    <form
      className="flex flex-col gap-3 px-4 py-3"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <input
        ref={titleRef}
        value={title}
        disabled={fieldsOff}
        onChange={(e) => setTitle(e.target.value)}
        placeholder="What's the problem?"
        aria-label="Issue title"
        className={`${fieldClass} text-base`}
      />
      <div>
        <span className={labelClass}>Project</span>
        <ProjectPicker
          projects={choices}
          value={projectId}
          onChange={setProjectId}
          allowAll
          sentinelLabel="General (no project)"
          ariaLabel="Project"
          placeholder="General (no project)"
          disabled={fieldsOff}
        />
      </div>
      <div className="flex gap-3">
        <label className="flex-1">
          <span className={labelClass}>Type</span>
          <OptionSelect
            options={issueTypes}
            labels={issueTypeLabels}
            value={type}
            disabled={fieldsOff}
            onChange={setType}
            className={fieldClass}
          />
        </label>
        <label className="flex-1">
          <span className={labelClass}>Severity</span>
          <OptionSelect
            options={issueSeverities}
            labels={issueSeverityLabels}
            value={severity}
            disabled={fieldsOff}
            onChange={setSeverity}
            className={fieldClass}
          />
        </label>
      </div>
      <label>
        <span className={labelClass}>Details (optional)</span>
        <textarea
          rows={4}
          value={description}
          readOnly={fieldsOff}
          aria-disabled={fieldsOff || undefined}
          onChange={(e) => setDescription(e.target.value)}
          onPaste={onPaste}
          placeholder="What happened, steps to reproduce, impact… or paste a screenshot"
          className={`${fieldClass} resize-y ${fieldsOff ? 'opacity-60' : ''}`}
        />
      </label>

      {images.length > 0 ? (
        <div className="rounded-md border border-slate-200 px-3 py-2 text-sm dark:border-slate-700">
          <p className="text-xs text-slate-500">Pasted, will attach on save ({images.length})</p>
          <ul className="mt-1 flex flex-col gap-1">
            {images.map((image, index) => (
              <li key={`${image.fileName}-${index}`} className="flex items-center gap-2">
                <svg
                  viewBox="0 0 24 24"
                  className="h-4 w-4 shrink-0 text-slate-400"
                  fill="none"
                  stroke="currentColor"
                  strokeWidth={2}
                  aria-hidden="true"
                >
                  <rect x="3" y="3" width="18" height="18" rx="2" />
                  <circle cx="9" cy="9" r="2" />
                  <path d="m21 15-5-5L5 21" />
                </svg>
                <span className="min-w-0 flex-1 truncate">{image.fileName}</span>
                <span className="text-xs text-slate-500">{sizeInKb(image.size)}</span>
                <button
                  type="button"
                  aria-label={`Remove ${image.fileName}`}
                  disabled={busy}
                  onClick={() => setImages((list) => list.filter((i) => i !== image))}
                  className="rounded p-0.5 text-slate-400 hover:text-slate-700 disabled:opacity-50 dark:hover:text-slate-200"
                >
                  <span aria-hidden="true">×</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      {pasteNote ? <p className="text-xs text-amber-700 dark:text-amber-400">{pasteNote}</p> : null}
      <FormError text={error} />

      <div className="flex justify-end gap-2">
        <button
          type="button"
          disabled={busy}
          onClick={onCancel}
          className="rounded-md px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100 disabled:opacity-50 dark:text-slate-300 dark:hover:bg-slate-800"
        >
          Cancel
        </button>
        <button
          type="submit"
          disabled={busy || title.trim() === ''}
          className="flex items-center gap-2 rounded-md bg-primary px-3 py-1.5 text-sm text-white disabled:opacity-50"
        >
          {busy ? (
            <>
              <Spinner size={12} />
              Logging…
            </>
          ) : (
            'Log issue'
          )}
        </button>
      </div>
    </form>
  );
}
