import { useEffect, useState } from 'react';

/** Widths at which the main window changes layout. */
export const sidebarMinWindow = 768;
export const detailColumnMinWindow = 1024;

function currentWidth(): number {
  return typeof window === 'undefined' ? detailColumnMinWindow : window.innerWidth;
}

/** The window's inner width, following resizes. */
export function useWindowWidth(): number {
  const [width, setWidth] = useState(currentWidth);
  useEffect(() => {
    const onResize = () => setWidth(currentWidth());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}
