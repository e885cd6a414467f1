import { useRef, useState } from 'react';
import { errorMessageOf } from './errors';
import type { Member } from '../data/taskModel';
import { FailedLine } from '../ui/FailedLine';
import { placeMenu, visibleBounds, type Box } from '../ui/menuPlacement';
import { Spinner } from '../ui/Spinner';
import { useMenuEscape } from '../ui/useMenuEscape';

export const reassignMenuWidth = 224;
export const reassignMenuMargin = 8;
export const reassignMenuFlipHeight = 260;

export const noAgentsText =
  'No agents are connected to this workspace yet. Connect one in Veltora to delegate work to it.';
export const someAgentsMissingText =
  'Some agents may be missing. Only ones you have delegated to before are listed here.';
export const reassignFailedText = 'Could not reassign.';
export const peopleFailedText = "Couldn't load people.";

/** The note under the list about which agents can be delegated to; null for none. */
export function agentHintText(
  agentListComplete: boolean,
  anyAgent: boolean,
  loading: boolean,
): string | null {
  if (loading) return null;
  if (agentListComplete) return anyAgent ? null : noAgentsText;
  return someAgentsMissingText;
}

/** Space between the button and the panel (the panel's own margin). */
const reassignMenuGap = 4;

export interface ReassignMenuPlacement {
  /** The panel's right edge lines up with the button's, so it extends to the left. */
  left: boolean;
  up: boolean;
  /** The most the panel may take on its side and still end inside `bounds`. */
  maxHeight: number;
}

/**
 * Where the panel opens, from the button's box and the part of the window that shows the button:
 * to the left when its full width would not end before the right margin; upwards when the room
 * below is short of the flip height and the room above is larger. Either way it is held to the
 * room on its side, so a long list scrolls instead of running off the window.
 */
export function reassignMenuPlacement(button: Box, bounds: Box): ReassignMenuPlacement {
  // Copied field by field: a DOMRect's sides are getters, which a spread would drop.
  const anchor = { left: button.left, right: button.left, top: button.top, bottom: button.bottom };
  const { alignRight, up } = placeMenu(
    anchor,
    { width: reassignMenuWidth, height: reassignMenuFlipHeight },
    bounds,
    { marginX: reassignMenuMargin },
  );
  const room = up ? button.top - bounds.top : bounds.bottom - button.bottom;
  return {
    left: alignRight,
    up,
    maxHeight: Math.max(0, Math.floor(room - reassignMenuGap - reassignMenuMargin)),
  };
}

export interface ReassignMenuProps {
  currentName: string;
  members: readonly Member[];
  loading?: boolean;
  /** The project's people could not be loaded: said instead of "No one to assign to yet.". */
  loadFailed?: boolean;
  /** Loads the people again (offered on the failed line). */
  onRetry?: () => unknown;
  readOnly?: boolean;
  agentListComplete?: boolean;
  onReassign: (memberId: string) => Promise<unknown>;
  /** A smaller button, beside a subtask. */
  compact?: boolean;
}

/** The assignee control: reassigns to a person at once, asks before handing work to an agent. */
export function ReassignMenu({
  currentName,
  members,
  loading = false,
  loadFailed = false,
  onRetry,
  readOnly = false,
  agentListComplete = false,
  onReassign,
  compact = false,
}: ReassignMenuProps) {
  const [open, setOpen] = useState(false);
  const [pendingAgent, setPendingAgent] = useState<Member | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [placement, setPlacement] = useState<ReassignMenuPlacement | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  const close = () => {
    setOpen(false);
    setPendingAgent(null);
    setError(null);
  };
  // Escape closes the open menu first, like every menu of the kit.
  useMenuEscape(open, close, buttonRef);

  if (readOnly)
    return <span className="text-sm text-slate-700 dark:text-slate-200">{currentName}</span>;

  const toggle = () => {
    if (open) {
      close();
      return;
    }
    const button = buttonRef.current;
    setPlacement(
      button ? reassignMenuPlacement(button.getBoundingClientRect(), visibleBounds(button)) : null,
    );
    setOpen(true);
  };

  const reassign = async (member: Member) => {
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      await onReassign(member.id);
      setBusy(false);
      close();
    } catch (err) {
      setBusy(false);
      setError(errorMessageOf(err, reassignFailedText));
    }
  };

  const choose = (member: Member) => {
    if (member.isAgentPersona) setPendingAgent(member);
    else void reassign(member);
  };

  const hint = agentHintText(
    agentListComplete,
    members.some((m) => m.isAgentPersona),
    loading,
  );
  const errorLine = error ? (
    <p role="alert" className="px-2 py-1 text-xs text-red-600 dark:text-red-400">
      {error}
    </p>
  ) : null;

  return (
    <div className="relative inline-block">
      <button
        ref={buttonRef}
        type="button"
        onClick={toggle}
        disabled={busy}
        aria-haspopup="menu"
        aria-expanded={open}
        className={`flex items-center gap-1 rounded-md border border-slate-200 text-slate-700 hover:bg-slate-50 disabled:opacity-60 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800 ${
          compact ? 'px-1.5 py-0.5 text-xs' : 'px-2 py-1 text-sm'
        }`}
      >
        {busy ? (
          <>
            <Spinner size={12} />
            <span>Saving…</span>
          </>
        ) : (
          <>
            <span className="max-w-[12rem] truncate">{currentName}</span>
            <svg viewBox="0 0 20 20" className="h-3 w-3" fill="currentColor" aria-hidden="true">
              <path d="M5 7l5 6 5-6z" />
            </svg>
          </>
        )}
      </button>
      {open ? (
        <>
          <div className="fixed inset-0 z-40" onMouseDown={close} data-testid="reassign-backdrop" />
          <div
            role="menu"
            aria-label="Assign to"
            className={`absolute z-50 rounded-lg border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900 ${
              placement?.left ? 'right-0' : 'left-0'
            } ${placement?.up ? 'bottom-full mb-1' : 'top-full mt-1'}`}
            style={{
              width: reassignMenuWidth,
              maxHeight: placement?.maxHeight,
              overflowY: 'auto',
            }}
          >
            {pendingAgent ? (
              <div className="p-2 text-sm">
                <p className="text-slate-700 dark:text-slate-200">
                  Delegate to {pendingAgent.name || pendingAgent.email}? This is an agent. It will
                  start working on the task.
                </p>
                {errorLine}
                <div className="mt-2 flex justify-end gap-2">
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => {
                      setPendingAgent(null);
                      setError(null);
                    }}
                    className="rounded-md px-2 py-1 text-slate-600 hover:bg-slate-100 disabled:opacity-60 dark:text-slate-300 dark:hover:bg-slate-800"
                  >
                    Cancel
                  </button>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => void reassign(pendingAgent)}
                    className="flex items-center gap-1 rounded-md bg-primary px-2 py-1 text-white disabled:opacity-60"
                  >
                    {busy ? (
                      <>
                        <Spinner size={12} />
                        Delegating…
                      </>
                    ) : (
                      'Delegate'
                    )}
                  </button>
                </div>
              </div>
            ) : (
              <div>
                <p className="px-2 py-1 text-xs font-semibold uppercase text-slate-500">
                  Assign to
                </p>
                {loading ? (
                  <p className="px-2 py-1 text-sm text-slate-500">Loading…</p>
                ) : loadFailed ? (
                  <FailedLine
                    className="px-2 py-1 text-sm text-red-600 dark:text-red-400"
                    text={peopleFailedText}
                    onRetry={onRetry}
                  />
                ) : members.length === 0 ? (
                  <p className="px-2 py-1 text-sm text-slate-500">No one to assign to yet.</p>
                ) : null}
                {!loading && members.length > 0 ? (
                  <div className="max-h-56 overflow-y-auto">
                    {members.map((m) => (
                      <button
                        key={m.id}
                        type="button"
                        role="menuitem"
                        disabled={busy}
                        onClick={() => choose(m)}
                        className="flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm text-slate-700 hover:bg-slate-100 disabled:opacity-60 dark:text-slate-200 dark:hover:bg-slate-800"
                      >
                        <span className="truncate">{m.name || m.email}</span>
                        {m.isAgentPersona ? (
                          <span className="ml-auto rounded bg-violet-100 px-1 text-[10px] text-violet-700 dark:bg-violet-500/15 dark:text-violet-300">
                            agent
                          </span>
                        ) : null}
                      </button>
                    ))}
                  </div>
                ) : null}
                {hint ? <p className="px-2 py-1 text-xs text-slate-500">{hint}</p> : null}
                {errorLine}
              </div>
            )}
          </div>
        </>
      ) : null}
    </div>
  );
}
