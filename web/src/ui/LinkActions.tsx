// The link actions of a detail sheet's header and of an agent row: copy the link (its icon and
// names follow the copy's outcome) and open the item in the web app.

import type { ReactNode } from 'react';

/** A 16 px stroked icon, hidden from assistive technology (the button carries the name). */
export const detailIconProps = {
  viewBox: '0 0 24 24',
  className: 'h-4 w-4',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  'aria-hidden': true,
};

/** "sheet": a 32 px button in a detail sheet's header; "row": a small one at the end of a row. */
export type LinkActionLook = 'sheet' | 'row';

const lookClass: Record<LinkActionLook, string> = {
  sheet:
    'flex h-8 w-8 items-center justify-center rounded-md hover:bg-slate-100 dark:hover:bg-slate-800',
  row: 'shrink-0 rounded p-1 hover:bg-slate-200/60 dark:hover:bg-slate-700/60',
};

/** A header button with an icon: its accessible name and tooltip are given apart. */
export function HeaderIconButton({
  label,
  title,
  onClick,
  className = '',
  look = 'sheet',
  children,
}: {
  label: string;
  title: string;
  onClick: () => void;
  className?: string;
  look?: LinkActionLook;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      onClick={onClick}
      className={`${lookClass[look]} ${className}`}
    >
      {children}
    </button>
  );
}

export type CopyOutcome = 'ok' | 'fail' | null;

const copiedTexts = { title: 'Copied', label: 'Link copied' };
const copyTexts = { title: 'Copy link', label: 'Copy link' };

/**
 * Copy link: a check mark with "Link copied" after a copy, the link icon otherwise. A failed copy
 * shows `failTexts` (by default the plain "Copy link"), in red where `failTone` says so.
 */
export function CopyLinkButton({
  copied,
  onCopy,
  look = 'sheet',
  failTexts = copyTexts,
  failTone = true,
}: {
  copied: CopyOutcome;
  onCopy: () => void;
  look?: LinkActionLook;
  failTexts?: { title: string; label: string };
  failTone?: boolean;
}) {
  const texts = copied === 'ok' ? copiedTexts : copied === 'fail' ? failTexts : copyTexts;
  const tone =
    copied === 'ok'
      ? 'text-emerald-600'
      : copied === 'fail' && failTone
        ? 'text-red-600'
        : 'text-slate-500';
  return (
    <HeaderIconButton
      label={texts.label}
      title={texts.title}
      onClick={onCopy}
      look={look}
      className={tone}
    >
      {copied === 'ok' ? (
        <svg {...detailIconProps}>
          <path d="M20 6 9 17l-5-5" />
        </svg>
      ) : (
        <svg {...detailIconProps}>
          <path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7" />
          <path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7" />
        </svg>
      )}
    </HeaderIconButton>
  );
}

/** "Open in Veltora": the item in the web app. */
export function OpenInWebButton({
  onOpen,
  look = 'sheet',
}: {
  onOpen: () => void;
  look?: LinkActionLook;
}) {
  return (
    <HeaderIconButton
      label="Open in Veltora"
      title="Open in Veltora"
      onClick={onOpen}
      look={look}
      className="text-slate-500"
    >
      <svg {...detailIconProps}>
        <path d="M14 3h7v7M10 14 21 3M21 14v7H3V3h7" />
      </svg>
    </HeaderIconButton>
  );
}
