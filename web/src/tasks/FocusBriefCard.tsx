import { useState } from 'react';

export interface FocusBriefCardProps {
  onAsk: () => void;
  brief: string | null;
  loading: boolean;
  error: string | null;
  usedAi: boolean;
  remainingToday: number | null;
  scopeProjectName?: string | null;
  onDismiss: () => void;
  onReportAi?: (brief: string) => void;
}

/** Asks the service where to start; the list holds the data. */
export function FocusBriefCard({
  onAsk,
  brief,
  loading,
  error,
  usedAi,
  remainingToday,
  scopeProjectName,
  onDismiss,
  onReportAi,
}: FocusBriefCardProps) {
  const [asked, setAsked] = useState(false);
  const scope = scopeProjectName?.trim() ? `In ${scopeProjectName.trim()}` : 'Across all your work';

  if (!asked && !brief && !error && !loading) {
    return (
      <div className="mx-4 my-2">
        <button
          type="button"
          title={`Ask where to start, based on your overdue work and any agent waiting on you. ${scope}.`}
          onClick={() => {
            setAsked(true);
            onAsk();
          }}
          className="w-full rounded-xl border border-violet-200 bg-violet-50 px-3 py-2 text-left text-sm text-violet-900 hover:bg-violet-100 dark:border-violet-800 dark:bg-violet-900/30 dark:text-violet-100"
        >
          <span aria-hidden="true">✨</span> What should I focus on?
        </button>
      </div>
    );
  }

  return (
    <section
      aria-label="Focus"
      className="mx-4 my-2 rounded-xl border border-violet-200 bg-violet-50 p-3 text-sm text-violet-950 dark:border-violet-800 dark:bg-violet-900/30 dark:text-violet-50"
    >
      <div className="flex items-start gap-2">
        <span aria-hidden="true">{usedAi ? '✨' : '👍'}</span>
        <div className="min-w-0">
          <p className="font-semibold">Focus</p>
          <p className="text-xs opacity-70">{scope}</p>
        </div>
        <button
          type="button"
          aria-label="Dismiss focus brief"
          onClick={onDismiss}
          className="ml-auto rounded p-1 opacity-60 hover:opacity-100"
        >
          ×
        </button>
      </div>
      {loading ? (
        <p className="mt-2">Thinking…</p>
      ) : error ? (
        <p role="alert" className="mt-2 text-red-700 dark:text-red-300">
          {error}
        </p>
      ) : brief ? (
        <p className="mt-2 select-text whitespace-pre-wrap">{brief}</p>
      ) : null}
      {!loading && (brief || error) ? (
        <div className="mt-2 flex items-center gap-3 text-xs">
          <button type="button" onClick={onAsk} className="underline">
            Ask again
          </button>
          {typeof remainingToday === 'number' && remainingToday <= 3 ? (
            <span>{`${remainingToday} left today`}</span>
          ) : null}
          {usedAi && brief && !error && onReportAi ? (
            <button
              type="button"
              title="Report this AI-generated text as inappropriate"
              onClick={() => onReportAi(brief)}
              className="ml-auto underline"
            >
              Report
            </button>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
