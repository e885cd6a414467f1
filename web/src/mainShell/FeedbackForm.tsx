import { useEffect, useRef, useState } from 'react';
import { SheetHeader } from '../ui/SheetHeader';
import { FormError } from '../ui/FormError';
import { OptionSelect } from '../ui/OptionSelect';
import { Spinner } from '../ui/Spinner';
import {
  emptyFeedbackDraft,
  feedbackLimits,
  feedbackTypeLabels,
  feedbackTypes,
  validateFeedback,
  type FeedbackDraft,
  type FeedbackType,
} from './feedback';

export interface FeedbackFormProps {
  initialDraft?: Partial<FeedbackDraft>;
  busy?: boolean;
  error?: string | null;
  sent?: boolean;
  onSubmit: (draft: FeedbackDraft) => void;
  onClose: () => void;
  density?: 'compact' | 'comfortable';
}

const fieldBase =
  'w-full rounded-md border bg-white px-2 py-1.5 text-item dark:bg-slate-900 dark:text-slate-100';
const fieldOk = 'border-slate-300 dark:border-slate-700';
const fieldBad = 'border-red-500 dark:border-red-500';

export function FeedbackForm({
  initialDraft,
  busy = false,
  error = null,
  sent = false,
  onSubmit,
  onClose,
  density = 'compact',
}: FeedbackFormProps) {
  // Taken once: a later prefill does not overwrite what the user typed.
  const [start] = useState(() => ({ ...emptyFeedbackDraft, ...initialDraft }));
  const [type, setType] = useState<FeedbackType>(start.type);
  const [title, setTitle] = useState(start.title);
  const [description, setDescription] = useState(start.description);
  const [attempted, setAttempted] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    titleRef.current?.focus();
  }, []);

  const check = validateFeedback(title, description);
  const titleError = attempted ? check.title : null;
  const descriptionError = attempted ? check.description : null;
  const comfortable = density === 'comfortable';
  const tall = comfortable ? 'min-h-[44px]' : '';

  const send = () => {
    setAttempted(true);
    if (!check.ok || busy) return;
    onSubmit({ type, title: title.trim(), description: description.trim() });
  };

  if (sent) {
    return (
      <div className="flex h-full flex-col">
        <SheetHeader title="Send feedback" onBack={onClose} />
        <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center">
          <svg
            viewBox="0 0 24 24"
            className="h-10 w-10 text-emerald-600"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="m5 12 5 5L20 7" />
          </svg>
          <p className="text-base">Thanks, that reached us.</p>
          <p className="max-w-sm text-sm text-slate-500 dark:text-slate-400">
            A real person reads these. We may not reply to every one, but every one is read.
          </p>
          <button
            type="button"
            onClick={onClose}
            className={`rounded-md bg-primary px-4 py-1.5 text-sm text-on-primary hover:bg-primary-hover ${tall}`}
          >
            Done
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <SheetHeader title="Send feedback" onBack={onClose} />
      <form
        className="mx-auto flex w-full max-w-3xl flex-1 flex-col gap-3 overflow-y-auto px-4 py-4"
        onSubmit={(e) => {
          e.preventDefault();
          send();
        }}
        noValidate
      >
        <p className="text-sm text-slate-600 dark:text-slate-300">
          This goes to the Veltora team, not to your workspace. To raise something with your own
          team, log an issue instead.
        </p>
        <label className="flex flex-col gap-1 text-sm">
          What kind of feedback?
          <OptionSelect
            aria-label="Feedback type"
            options={feedbackTypes}
            labels={feedbackTypeLabels}
            value={type}
            onChange={setType}
            className={`${fieldBase} ${fieldOk} ${tall}`}
          />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          Title
          <input
            ref={titleRef}
            type="text"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            maxLength={feedbackLimits.titleMax}
            placeholder="Sum it up in a few words"
            aria-label="Feedback title"
            aria-invalid={titleError ? true : undefined}
            className={`${fieldBase} ${titleError ? fieldBad : fieldOk} ${tall}`}
          />
          {titleError ? <span className="text-xs text-red-600">{titleError}</span> : null}
        </label>
        <label className={`flex flex-col gap-1 text-sm ${comfortable ? 'flex-1' : ''}`}>
          Details
          <textarea
            rows={5}
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            maxLength={feedbackLimits.descriptionMax}
            placeholder="What happened, what you expected, and what you were trying to do"
            aria-label="Feedback details"
            aria-invalid={descriptionError ? true : undefined}
            className={`${fieldBase} ${descriptionError ? fieldBad : fieldOk} resize-y ${
              comfortable ? 'min-h-[44px] flex-1' : ''
            }`}
          />
          {descriptionError ? (
            <span className="text-xs text-red-600">{descriptionError}</span>
          ) : null}
        </label>
        <FormError text={error} />
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={onClose}
            disabled={busy}
            className={`rounded-md border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50 disabled:opacity-60 dark:border-slate-700 dark:hover:bg-slate-800 ${tall}`}
          >
            Cancel
          </button>
          <button
            type="submit"
            disabled={busy}
            className={`flex items-center gap-2 rounded-md bg-primary px-3 py-1.5 text-sm text-on-primary hover:bg-primary-hover disabled:opacity-60 ${tall}`}
          >
            {busy ? (
              <>
                <Spinner size={14} />
                Sending…
              </>
            ) : (
              'Send feedback'
            )}
          </button>
        </div>
      </form>
    </div>
  );
}
