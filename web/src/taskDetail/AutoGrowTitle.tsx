import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import { oneLineText } from './detailLogic';

export interface AutoGrowTitleProps {
  value: string;
  onChange: (text: string) => void;
  /** Runs when the field loses the focus (Enter takes it away). */
  onCommit: () => void;
  onFocus?: () => void;
  disabled?: boolean;
  ariaLabel: string;
  className?: string;
  testId?: string;
}

/** A one-row text area that grows with its text and keeps it on one line. */
export function AutoGrowTitle({
  value,
  onChange,
  onCommit,
  onFocus,
  disabled,
  ariaLabel,
  className = '',
  testId,
}: AutoGrowTitleProps) {
  const ref = useRef<HTMLTextAreaElement>(null);

  const fit = () => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    const border = el.offsetHeight - el.clientHeight;
    el.style.height = `${el.scrollHeight + Math.max(0, border)}px`;
  };

  useLayoutEffect(fit, [value]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    e.currentTarget.blur();
  };

  return (
    <textarea
      ref={ref}
      rows={1}
      value={value}
      disabled={disabled}
      aria-label={ariaLabel}
      data-testid={testId}
      onChange={(e) => onChange(oneLineText(e.target.value))}
      onFocus={onFocus}
      onBlur={onCommit}
      onKeyDown={onKeyDown}
      className={`block w-full resize-none overflow-hidden bg-transparent outline-none ${className}`}
    />
  );
}
