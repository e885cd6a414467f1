import { useCallback, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

export interface ConfirmRequest {
  message: string;
  confirmLabel?: string;
  variant?: 'primary' | 'danger';
  onOk: () => void;
}

interface OpenRequest extends Required<ConfirmRequest> {
  returnTo: Element | null;
}

/** One modal confirmation at a time; the focus is trapped inside and returned on close. */
export function useConfirmDialog() {
  const [request, setRequest] = useState<OpenRequest | null>(null);
  const current = useRef<OpenRequest | null>(null);

  const confirm = useCallback((req: ConfirmRequest) => {
    const next: OpenRequest = {
      message: req.message,
      confirmLabel: req.confirmLabel ?? 'Confirm',
      variant: req.variant ?? 'primary',
      onOk: req.onOk,
      // A request that replaces an open one returns the focus where the first one would.
      returnTo: current.current?.returnTo ?? document.activeElement,
    };
    current.current = next;
    setRequest(next);
  }, []);

  const close = useCallback((ok: boolean) => {
    const open = current.current;
    current.current = null;
    setRequest(null);
    if (!open) return;
    if (ok) open.onOk();
    const back = open.returnTo;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
  }, []);

  const ConfirmUI = request ? <ConfirmPanel request={request} onClose={close} /> : null;
  return { ConfirmUI, confirm };
}

function ConfirmPanel({
  request,
  onClose,
}: {
  request: OpenRequest;
  onClose: (ok: boolean) => void;
}) {
  const panelRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancelRef.current?.focus();
  }, [request]);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose(false);
      return;
    }
    if (event.key !== 'Tab') return;
    const buttons = [...(panelRef.current?.querySelectorAll('button') ?? [])].filter(
      (b) => !b.disabled,
    );
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (!first || !last) return;
    if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    }
  };

  return (
    <div
      data-testid="confirm-overlay"
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/40 p-4"
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // No text selection starts here to be dragged across the page under the dialog.
        e.preventDefault();
        onClose(false);
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-message"
        onKeyDown={onKeyDown}
        className="w-full max-w-sm rounded-xl bg-white p-4 text-sm shadow-xl dark:bg-slate-900"
      >
        <p id="confirm-message" className="text-slate-700 dark:text-slate-200">
          {request.message}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <button
            ref={cancelRef}
            type="button"
            onClick={() => onClose(false)}
            className="rounded-md border border-slate-200 px-3 py-1.5 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={() => onClose(true)}
            className={`rounded-md px-3 py-1.5 text-white ${
              request.variant === 'danger'
                ? 'bg-red-600 hover:bg-red-700'
                : 'bg-indigo-600 hover:bg-indigo-700'
            }`}
          >
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
