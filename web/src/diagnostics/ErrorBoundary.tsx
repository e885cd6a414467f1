import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { DRAG_REGION_ATTRIBUTE } from '../bridge/window';
import { appendErrorEntry, describeError, formatErrorLog } from './errorLog';

interface Props {
  /** The quick-add window's tighter form. */
  compact?: boolean;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  componentStack: string | null;
}

function headline(error: unknown): string {
  return describeError(error).message;
}

function errorStack(error: unknown): string | undefined {
  return error instanceof Error && error.stack ? error.stack : undefined;
}

/**
 * Wraps a window's whole interface: once rendering throws, the crash screen replaces it until
 * the page is reloaded.
 */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, failed: false, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack || null;
    this.setState({ componentStack });
    const stack = [errorStack(error), componentStack].filter(Boolean).join('\n');
    appendErrorEntry('render', headline(error), stack || undefined);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <CrashScreen
        compact={this.props.compact ?? false}
        error={this.state.error}
        componentStack={this.state.componentStack}
      />
    );
  }
}

function reloadPage() {
  try {
    window.location.reload();
  } catch {
    // Nothing else to offer: the user can still quit from the tray.
  }
}

function CrashScreen({
  compact,
  error,
  componentStack,
}: {
  compact: boolean;
  error: unknown;
  componentStack: string | null;
}) {
  const [copied, setCopied] = useState(false);
  const copyDetails = () => {
    try {
      // Not awaited: the label changes at once, and a later failure of the write reaches the
      // error capture as an unhandled rejection.
      void navigator.clipboard.writeText(formatErrorLog());
      setCopied(true);
    } catch {
      // The clipboard refused at once; the button keeps offering the copy.
    }
  };
  const details = [headline(error), errorStack(error), componentStack].filter(Boolean).join('\n');

  return (
    <div className="flex h-full flex-col bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <div
        {...{ [DRAG_REGION_ATTRIBUTE]: '' }}
        className="h-[36px] shrink-0 border-b border-slate-200 dark:border-slate-800"
        data-testid="crash-drag-strip"
      />
      <div
        className={
          compact
            ? 'flex min-h-0 flex-1 flex-col gap-2 p-3 text-xs'
            : 'flex min-h-0 flex-1 flex-col gap-3 p-6 text-sm'
        }
      >
        <h1 className={compact ? 'text-sm font-semibold' : 'text-lg font-semibold'}>
          Veltora Tasks hit an error
        </h1>
        <p className="text-slate-600 dark:text-slate-300">
          Reloading usually fixes it. Your queued changes are saved locally and will sync once the
          app is back.
        </p>
        <div className="flex gap-2">
          <button
            type="button"
            onClick={reloadPage}
            className="rounded-md bg-primary px-3 py-1.5 text-on-primary hover:bg-primary-hover"
          >
            Reload
          </button>
          <button
            type="button"
            onClick={copyDetails}
            className="rounded-md border border-slate-300 px-3 py-1.5 hover:bg-slate-100 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            {copied ? 'Copied' : 'Copy details'}
          </button>
        </div>
        {!compact && (
          <p className="text-slate-500 dark:text-slate-400">
            If reloading does not help, quit from the tray icon and open the app again. Sending the
            details below turns this into something fixable.
          </p>
        )}
        <pre
          className={`${compact ? 'max-h-16' : 'max-h-64'} overflow-auto whitespace-pre-wrap break-words rounded-md border border-slate-200 bg-slate-50 p-2 text-2xs text-slate-700 dark:border-slate-800 dark:bg-slate-900 dark:text-slate-300`}
          data-selectable=""
          data-testid="crash-details"
        >
          {details}
        </pre>
      </div>
    </div>
  );
}
