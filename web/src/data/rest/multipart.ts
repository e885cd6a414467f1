// One multipart/form-data body per upload, built by hand: the shell's HTTP facility takes bytes,
// not a FormData object.

export interface MultipartPart {
  name: string;
  fileName: string;
  contentType: string;
  bytes: Uint8Array;
}

function boundaryDigits(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, '');
  const hex = () => Math.random().toString(16).slice(2);
  return hex() + hex();
}

/** One form-data part in a body of its own, with a fresh "----veltora" boundary. */
export function buildMultipartBody(part: MultipartPart): {
  body: Uint8Array<ArrayBuffer>;
  contentType: string;
} {
  const boundary = `----veltora${boundaryDigits()}`;
  const fileName = part.fileName.replace(/["\r\n]/g, '');
  const head =
    `--${boundary}\r\n` +
    `Content-Disposition: form-data; name="${part.name}"; filename="${fileName}"\r\n` +
    `Content-Type: ${part.contentType || 'application/octet-stream'}\r\n` +
    `\r\n`;
  const tail = `\r\n--${boundary}--\r\n`;
  const encoder = new TextEncoder();
  const headBytes = encoder.encode(head);
  const tailBytes = encoder.encode(tail);
  const body = new Uint8Array(headBytes.length + part.bytes.length + tailBytes.length);
  body.set(headBytes, 0);
  body.set(part.bytes, headBytes.length);
  body.set(tailBytes, headBytes.length + part.bytes.length);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}
