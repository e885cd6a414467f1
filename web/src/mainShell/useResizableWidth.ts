import { useCallback, useEffect, useRef, useState } from 'react';

export type GrowDirection = 'right' | 'left';

/**
 * A column width that a handle drags: "right" grows when dragged right (the sidebar), "left" when
 * dragged left (the detail pane). The width is clamped on every move and handed to `onSettle`
 * when the button is released.
 */
export function useResizableWidth(
  initial: number,
  clamp: (value: number) => number,
  direction: GrowDirection,
  onSettle: (width: number) => void,
): { width: number; dragging: boolean; onMouseDown: (e: React.MouseEvent) => void } {
  const [width, setWidth] = useState(() => clamp(initial));
  const [dragging, setDragging] = useState(false);
  const widthRef = useRef(width);
  const stopRef = useRef<(() => void) | null>(null);
  const settleRef = useRef(onSettle);
  const clampRef = useRef(clamp);
  useEffect(() => {
    settleRef.current = onSettle;
    clampRef.current = clamp;
  });

  const onMouseDown = useCallback(
    (e: React.MouseEvent) => {
      e.preventDefault();
      stopRef.current?.();
      const startX = e.clientX;
      const startWidth = widthRef.current;
      setDragging(true);
      const move = (ev: MouseEvent) => {
        const dx = ev.clientX - startX;
        const next = clampRef.current(direction === 'right' ? startWidth + dx : startWidth - dx);
        widthRef.current = next;
        setWidth(next);
      };
      const stop = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        stopRef.current = null;
      };
      const up = () => {
        stop();
        setDragging(false);
        settleRef.current(widthRef.current);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
      stopRef.current = stop;
    },
    [direction],
  );

  // Unmounting mid-drag drops the listeners without saving.
  useEffect(() => () => stopRef.current?.(), []);

  return { width, dragging, onMouseDown };
}
