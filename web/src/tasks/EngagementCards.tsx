import type { ReactNode } from 'react';
import type { WeeklyRecap } from './engagement';

function DismissButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Dismiss"
      onClick={onClick}
      className="ml-auto rounded p-1 text-current opacity-60 hover:opacity-100"
    >
      ×
    </button>
  );
}

function Card({ tone, children }: { tone: string; children: ReactNode }) {
  return <div className={`mx-4 my-2 rounded-xl border p-3 text-sm ${tone}`}>{children}</div>;
}

export function AllClearCard({
  myDone,
  agentDone,
  onDismiss,
}: {
  myDone: number;
  agentDone: number;
  onDismiss: () => void;
}) {
  const line =
    agentDone > 0
      ? `${myDone} done, ${agentDone} by your agents.`
      : `${myDone} ${myDone === 1 ? 'task' : 'tasks'} done.`;
  return (
    <Card tone="border-green-200 bg-green-50 text-green-900 dark:border-green-800 dark:bg-green-900/30 dark:text-green-100">
      <div className="flex items-start gap-2">
        <span aria-hidden="true">🎉</span>
        <div>
          <p className="font-semibold">Today&apos;s clear</p>
          <p>{line}</p>
        </div>
        <DismissButton onClick={onDismiss} />
      </div>
    </Card>
  );
}

export function WeeklyRecapCard({
  recap,
  onDismiss,
}: {
  recap: WeeklyRecap;
  onDismiss: () => void;
}) {
  return (
    <Card tone="border-indigo-200 bg-indigo-50 text-indigo-900 dark:border-indigo-800 dark:bg-indigo-900/30 dark:text-indigo-100">
      <div className="flex items-start gap-2">
        <span aria-hidden="true">📊</span>
        <p className="font-medium">{recap.headline}</p>
        <DismissButton onClick={onDismiss} />
      </div>
      <div className="mt-2 grid grid-cols-2 gap-2">
        <div className="rounded-lg bg-white/70 p-2 text-center dark:bg-slate-900/40">
          <p className="text-xl font-semibold">{recap.myDone}</p>
          <p className="text-[11px] [font-variant:small-caps]">You closed</p>
        </div>
        <div className="rounded-lg bg-white/70 p-2 text-center dark:bg-slate-900/40">
          <p className="text-xl font-semibold">{recap.agentDone}</p>
          <p className="text-[11px] [font-variant:small-caps]">Your agents</p>
        </div>
      </div>
    </Card>
  );
}

export function RatingPromptCard({
  onRate,
  onFeedback,
  onDecline,
  onDismiss,
  appName = 'Veltora Tasks',
}: {
  onRate?: () => void;
  onFeedback: () => void;
  onDecline: () => void;
  onDismiss: () => void;
  appName?: string;
}) {
  return (
    <Card tone="border-amber-200 bg-amber-50 text-amber-950 dark:border-amber-800 dark:bg-amber-900/30 dark:text-amber-50">
      <div className="flex items-start gap-2">
        <span aria-hidden="true">⭐</span>
        <p className="font-semibold">{`Enjoying ${appName}?`}</p>
        <DismissButton onClick={onDismiss} />
      </div>
      <p className="mt-1">
        A quick review helps other people find it. Either way, we read everything.
      </p>
      <div className="mt-2 flex items-center gap-2">
        {onRate ? (
          <button
            type="button"
            onClick={onRate}
            className="rounded-md bg-amber-500 px-3 py-1 text-white hover:bg-amber-600"
          >
            Rate it
          </button>
        ) : null}
        <button
          type="button"
          onClick={onFeedback}
          className="rounded-md border border-amber-300 px-3 py-1 hover:bg-white/60"
        >
          Send feedback
        </button>
        <button type="button" onClick={onDecline} className="ml-auto text-xs underline">
          No thanks
        </button>
      </div>
    </Card>
  );
}
