// Screenshots pasted into an attachments section or a form: which clipboard files are images we
// take, their names, and the note for the ones over the size limit.

import type { UploadFile } from '../data/rest/core';

export const pastedImageTypes = [
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/bmp',
  'image/svg+xml',
] as const;

export const pastedImageLimit = 10 * 1024 * 1024;

export interface PastedImage {
  file: File;
  fileName: string;
  mimeType: string;
  size: number;
}

export interface TooLargeImage {
  fileName: string;
  size: number;
}

function baseType(type: string): string {
  return type.toLowerCase().split(';')[0]!.trim();
}

function isPastable(type: string): boolean {
  return (pastedImageTypes as readonly string[]).includes(baseType(type));
}

const two = (n: number) => String(n).padStart(2, '0');

/** "screenshot-2026-03-02-090507.png", "-2", "-3" … for the later ones of one paste. */
export function screenshotFileName(mimeType: string, date: Date, index: number): string {
  const stamp =
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
  const type = baseType(mimeType);
  const subtype = type.split('/')[1] ?? '';
  let ext: string;
  if (type === 'image/jpeg') ext = 'jpg';
  else if (type === 'image/svg+xml') ext = 'svg';
  else if (/^[a-z0-9]+$/.test(subtype)) ext = subtype;
  else ext = 'png';
  return `screenshot-${stamp}${index > 0 ? `-${index + 1}` : ''}.${ext}`;
}

/** The pasted images that fit the limit and the ones that do not, in paste order. */
export function collectPastedImages(
  data: DataTransfer | null | undefined,
  now: Date,
  limit = pastedImageLimit,
): { images: PastedImage[]; tooLarge: TooLargeImage[] } {
  if (!data) return { images: [], tooLarge: [] };
  let candidates: File[] = Array.from(data.files ?? []);
  if (candidates.length === 0) {
    candidates = Array.from(data.items ?? [])
      .filter((item) => item.kind === 'file' && isPastable(item.type))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
  }
  return collectPastedFiles(candidates, now, limit);
}

/** `collectPastedImages` for files already taken from a paste, in paste order. */
export function collectPastedFiles(
  candidates: readonly File[],
  now: Date,
  limit = pastedImageLimit,
): { images: PastedImage[]; tooLarge: TooLargeImage[] } {
  const images: PastedImage[] = [];
  const tooLarge: TooLargeImage[] = [];
  const seen = new Set<string>();
  let index = 0;
  for (const file of candidates) {
    const key = `${file.name}\u0000${file.type}\u0000${file.size}\u0000${file.lastModified}`;
    if (seen.has(key)) continue;
    seen.add(key);
    if (!isPastable(file.type)) continue;
    const fileName =
      file.name === '' || file.name === 'image.png'
        ? screenshotFileName(file.type, now, index)
        : file.name;
    index += 1;
    if (file.size > limit) tooLarge.push({ fileName, size: file.size });
    else images.push({ file, fileName, mimeType: file.type, size: file.size });
  }
  return { images, tooLarge };
}

const mb = (bytes: number) => Math.round(bytes / 1_048_576);

/** The note for pasted images over the limit; null when there are none. */
export function tooLargeImagesMessage(
  tooLarge: readonly TooLargeImage[],
  limit = pastedImageLimit,
): string | null {
  if (tooLarge.length === 0) return null;
  if (tooLarge.length === 1) {
    const only = tooLarge[0]!;
    return `${only.fileName} is ${mb(only.size)}MB. The limit is ${mb(limit)}MB.`;
  }
  return `${tooLarge.length} pasted images were over the ${mb(limit)}MB limit.`;
}

/** Reads a file's bytes in full. */
export async function readFileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read.'));
    reader.readAsArrayBuffer(file);
  });
}

/** A pasted image as the upload operation takes it. */
export async function toUploadFile(image: PastedImage): Promise<UploadFile> {
  return {
    fileName: image.fileName,
    mimeType: image.mimeType,
    bytes: await readFileBytes(image.file),
  };
}
