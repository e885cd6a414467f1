import { useState, type AriaRole } from 'react';
import { useMountedRef } from '../lib/useMountedRef';

/**
 * The one line of a list that could not be loaded, with "Retry" beside it when its owner can ask
 * again. While the owner's new request is out the button waits, so repeated clicks send one
 * request. The text keeps a paragraph of its own: the line reads as that text alone.
 */
export function FailedLine({
  text,
  onRetry,
  className = '',
  role,
}: {
  text: string;
  /** Asks again; the button waits for the returned promise. */
  onRetry?: () => unknown;
  className?: string;
  role?: AriaRole;
}) {
  const [asking, setAsking] = useState(false);
  const mounted = useMountedRef();
  if (!onRetry) {
    return (
      <p role={role} className={className}>
        {text}
      </p>
    );
  }
  const retry = () => {
    setAsking(true);
    void Promise.resolve()
      .then(onRetry)
      .catch(() => undefined)
      .finally(() => {
        if (mounted.current) setAsking(false);
      });
  };
  return (
    <div className={`flex flex-wrap items-baseline gap-x-2 ${className}`}>
      <p role={role}>{text}</p>
      <button
        type="button"
        disabled={asking}
        onClick={retry}
        className="font-medium text-primary hover:underline disabled:opacity-60 disabled:hover:no-underline"
      >
        Retry
      </button>
    </div>
  );
}
