// multipart/form-data bodies (RFC 7578): enough of the format to read what browsers and the
// desktop client upload: parts with a Content-Disposition, an optional Content-Type and raw bytes.

import { apiError } from './errors.js';

export interface FormPart {
  /** The `name` of the Content-Disposition. */
  name: string;
  /** The `filename`, or null for a plain field. */
  fileName: string | null;
  /** The part's Content-Type; "text/plain" for fields without one, as the format says. */
  contentType: string;
  headers: Record<string, string>;
  data: Buffer;
}

/** The boundary parameter of a multipart/form-data Content-Type, or null. */
export function multipartBoundary(contentTypeHeader: string | undefined): string | null {
  if (!contentTypeHeader) return null;
  const [type, ...params] = contentTypeHeader.split(';');
  if (type!.trim().toLowerCase() !== 'multipart/form-data') return null;
  for (const param of params) {
    const eq = param.indexOf('=');
    if (eq < 0) continue;
    if (param.slice(0, eq).trim().toLowerCase() !== 'boundary') continue;
    let value = param.slice(eq + 1).trim();
    if (value.startsWith('"') && value.endsWith('"') && value.length >= 2) value = value.slice(1, -1);
    return value.length > 0 && value.length <= 70 ? value : null;
  }
  return null;
}

function bad(message: string): never {
  throw apiError(400, 'BAD_MULTIPART', message);
}

/** A Content-Disposition parameter (quoted or token), e.g. name or filename. */
function dispositionParam(header: string, key: string): string | null {
  const re = new RegExp(`(?:^|;)\\s*${key}\\s*=\\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, 'i');
  const m = re.exec(header);
  if (!m) return null;
  return m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : (m[2] ?? '');
}

/** Splits a multipart/form-data body into its parts; malformed bodies answer 400. */
export function parseMultipart(body: Buffer, boundary: string): FormPart[] {
  const delimiter = Buffer.from(`--${boundary}`);
  const parts: FormPart[] = [];
  let pos = body.indexOf(delimiter);
  if (pos < 0) bad('The multipart body has no boundary line.');
  for (;;) {
    pos += delimiter.length;
    // "--" right after a delimiter closes the body.
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) break;
    // Skip transport padding up to the line break after the delimiter.
    while (body[pos] === 0x20 || body[pos] === 0x09) pos++;
    if (body[pos] !== 0x0d || body[pos + 1] !== 0x0a) bad('A boundary line is not followed by CRLF.');
    pos += 2;
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    if (headerEnd < 0) bad('A part has no end of headers.');
    const headers: Record<string, string> = {};
    for (const line of body.subarray(pos, headerEnd).toString('utf8').split('\r\n')) {
      if (line === '') continue;
      const colon = line.indexOf(':');
      if (colon <= 0) bad(`A part header is malformed: ${line.slice(0, 80)}`);
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const dataStart = headerEnd + 4;
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), dataStart);
    if (next < 0) bad('The multipart body is not closed.');
    const disposition = headers['content-disposition'];
    if (!disposition || !/^form-data\b/i.test(disposition)) bad('A part has no form-data Content-Disposition.');
    const name = dispositionParam(disposition, 'name');
    if (name === null) bad('A part has no name.');
    parts.push({
      name,
      fileName: dispositionParam(disposition, 'filename'),
      contentType: headers['content-type'] ?? 'text/plain',
      headers,
      data: body.subarray(dataStart, next),
    });
    pos = next + 2;
  }
  return parts;
}
