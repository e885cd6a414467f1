import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import {
  clipboardImageFile,
  onClipboardImage,
  type ClipboardImage,
} from '../bridge/clipboardImage';
import { collectPastedFiles } from './pastedImages';
import { useMountedRef } from '../lib/useMountedRef';

/** How far apart a paste without files and the shell's image of it may come, either way round. */
export const shellImagePairMs = 2_000;

export type PastedFiles = ReturnType<typeof collectPastedFiles>;

export interface ShellImagePasteOptions {
  /** Whether pastes here may take the shell's images at all. */
  enabled: boolean;
  /** Asked once the image has been read: whether it is still welcome (not busy, for instance). */
  ready: () => boolean;
  /** The image of a paste, as `collectPastedImages` would have given it. */
  onPasted: (pasted: PastedFiles) => void;
  /** The shell's image could not be read any more. */
  onReadFailed: () => void;
}

/**
 * The web view hands the page no file of a pasted image (an image alone on the clipboard makes a
 * paste without any data); the shell reads it after the user's paste keys and sends it. A paste
 * without data here and the shell's image within a moment of it, in either order, are one paste.
 *
 * Returns the function to call with a paste's data once the caller found no images in it.
 */
export function useShellImagePaste(
  options: ShellImagePasteOptions,
): (data: DataTransfer | null | undefined) => void {
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });
  const mounted = useMountedRef();

  const heldImage = useRef<{ image: ClipboardImage; at: number } | null>(null);
  const awaitingSince = useRef<number | null>(null);

  const take = useCallback(
    (image: ClipboardImage) => {
      clipboardImageFile(image).then(
        (file) => {
          if (!mounted.current || !latest.current.enabled || !latest.current.ready()) return;
          const pasted = collectPastedFiles([file], new Date());
          if (pasted.images.length > 0 || pasted.tooLarge.length > 0) {
            latest.current.onPasted(pasted);
          }
        },
        () => {
          if (mounted.current) latest.current.onReadFailed();
        },
      );
    },
    [mounted],
  );

  const { enabled } = options;
  useEffect(() => {
    if (!enabled) return;
    return onClipboardImage((image) => {
      const since = awaitingSince.current;
      awaitingSince.current = null;
      if (since !== null && Date.now() - since <= shellImagePairMs) {
        heldImage.current = null;
        take(image);
      } else {
        heldImage.current = { image, at: Date.now() };
      }
    });
  }, [enabled, take]);

  return useCallback(
    (data: DataTransfer | null | undefined) => {
      if (!latest.current.enabled) return;
      // Text, or files that are not images, are left alone; only a paste that carried nothing the
      // page could use may be an image the shell has.
      const carried = Array.from(data?.types ?? []);
      if (carried.includes('text/plain') || carried.includes('Files')) return;
      const held = heldImage.current;
      heldImage.current = null;
      if (held && Date.now() - held.at <= shellImagePairMs) take(held.image);
      else awaitingSince.current = Date.now();
    },
    [take],
  );
}
