// `shellFetch`: the browser's fetch, carried by the shell's HTTP facility instead of the web
// view's network stack. The shell's HTTP scope (not the page's content-security policy) decides
// which URLs may be reached.
//
// The protocol, one request at a time:
//   "http.fetch" {url, method, headers: [[name, value]...], bodyBase64}  -> request rid
//   "http.fetch_send" {rid}        -> {status, statusText, url, headers, rid: the body's rid}
//   "http.fetch_read_body" {rid}   -> the next chunk (ArrayBuffer); empty when the body is complete
//   "http.fetch_cancel" {rid}      -> aborts the request; its pending calls reject
//   "http.fetch_cancel_body" {rid} -> drops an unread or partly read body

import { invoke } from './core';

/** The part of the browser's Response that callers of `shellFetch` can rely on. */
export interface HttpResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly url: string;
  readonly redirected: boolean;
  readonly headers: Headers;
  readonly body: ReadableStream<Uint8Array> | null;
  readonly bodyUsed: boolean;
  text(): Promise<string>;
  json(): Promise<unknown>;
  arrayBuffer(): Promise<ArrayBuffer>;
  blob(): Promise<Blob>;
}

/** A fetch function: the browser's own `fetch` and `shellFetch` both are one. */
export type FetchFunction = (
  input: string | URL | Request,
  init?: RequestInit,
) => Promise<HttpResponse>;

interface SendAnswer {
  status: number;
  statusText?: string;
  url?: string;
  headers?: unknown;
  rid: number;
}

// Statuses whose responses have no body, as in the browser's fetch.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const NORMALISED_METHODS = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT'];

const ignore = () => undefined;

// The shell holds a response until its body is read to the end or cancelled. A body that its
// caller drops unread (an error answer nobody looks at) is cancelled once it is collected.
const abandonedBodies =
  typeof FinalizationRegistry === 'undefined'
    ? null
    : new FinalizationRegistry<number>((rid) => {
        invoke('http.fetch_cancel_body', { rid }).catch(ignore);
      });

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('This operation was aborted', 'AbortError');
}

function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

function concat(parts: Uint8Array[]): Uint8Array {
  let size = 0;
  for (const p of parts) size += p.byteLength;
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  // btoa takes a "binary string"; build it in slices so large bodies do not overflow the stack.
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

// Tag checks rather than instanceof: buffers made by another realm (a worker, a test runner's
// host) are buffers all the same.
export function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

function isBlob(value: unknown): value is Blob {
  return typeof Blob !== 'undefined' && value instanceof Blob;
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return new Uint8Array(await blob.arrayBuffer());
  // Older DOM implementations have no Blob.arrayBuffer.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('could not read the Blob'));
    reader.readAsArrayBuffer(blob);
  });
}

function randomHex(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return crypto.randomUUID().replace(/-/g, '');
  }
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Names and file names in a multipart head: quotes and line breaks are percent-escaped, as
// browsers do for form submissions.
function escapeHeaderValue(text: string): string {
  return text.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
}

/** Encodes form data as multipart/form-data. */
export async function encodeFormData(
  form: FormData,
  boundary = '----veltora' + randomHex(),
): Promise<{ bytes: Uint8Array; contentType: string }> {
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${escapeHeaderValue(name)}"`;
    if (typeof value === 'string') {
      parts.push(utf8(head + '\r\n\r\n'), utf8(value.replace(/\r\n|\r|\n/g, '\r\n')));
    } else {
      const fileName = typeof value.name === 'string' ? value.name : 'blob';
      head += `; filename="${escapeHeaderValue(fileName)}"\r\n`;
      head += `Content-Type: ${value.type || 'application/octet-stream'}\r\n\r\n`;
      parts.push(utf8(head), await blobBytes(value));
    }
    parts.push(utf8('\r\n'));
  }
  parts.push(utf8(`--${boundary}--\r\n`));
  return { bytes: concat(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

async function streamBytes(stream: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return concat(parts);
    parts.push(value);
  }
}

/** The request body as bytes, setting the content type the browser would set when none is. */
async function encodeBody(body: unknown, headers: Headers): Promise<Uint8Array | null> {
  const defaultType = (type: string) => {
    if (type && !headers.has('content-type')) headers.set('content-type', type);
  };
  if (body === null || body === undefined) return null;
  if (typeof body === 'string') {
    defaultType('text/plain;charset=UTF-8');
    return utf8(body);
  }
  if (body instanceof URLSearchParams) {
    defaultType('application/x-www-form-urlencoded;charset=UTF-8');
    return utf8(body.toString());
  }
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    const { bytes, contentType } = await encodeFormData(body);
    defaultType(contentType);
    return bytes;
  }
  if (isBlob(body)) {
    defaultType(body.type);
    return blobBytes(body);
  }
  if (isArrayBuffer(body)) return new Uint8Array(body.slice(0));
  if (ArrayBuffer.isView(body)) {
    return new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice();
  }
  if (typeof ReadableStream !== 'undefined' && body instanceof ReadableStream) {
    return streamBytes(body as ReadableStream<Uint8Array>);
  }
  // The browser's fetch sends any other value as its text.
  defaultType('text/plain;charset=UTF-8');
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the same text fetch would send
  return utf8(String(body));
}

function chunkBytes(chunk: unknown): Uint8Array {
  if (isArrayBuffer(chunk)) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk))
    return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  throw new TypeError('http.fetch_read_body returned an unexpected shape');
}

function headerPairs(headers: unknown): Headers {
  const out = new Headers();
  if (!Array.isArray(headers)) return out;
  for (const pair of headers) {
    if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string')
      continue;
    try {
      out.append(pair[0], pair[1]);
    } catch {
      // A header the browser's Headers refuses (an invalid name) is left out, not fatal.
    }
  }
  return out;
}

interface Lifecycle {
  /** Runs once when the exchange is over (body read, failed, cancelled or aborted). */
  finish(): void;
  aborted(): boolean;
}

class ShellResponse implements HttpResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly url: string;
  readonly redirected: boolean;
  readonly headers: Headers;
  readonly type = 'basic';
  readonly body: ReadableStream<Uint8Array> | null;
  private consumed = false;

  constructor(answer: SendAnswer, requestUrl: string, body: ReadableStream<Uint8Array> | null) {
    this.status = answer.status;
    this.statusText = typeof answer.statusText === 'string' ? answer.statusText : '';
    this.ok = answer.status >= 200 && answer.status <= 299;
    this.url = typeof answer.url === 'string' && answer.url ? answer.url : requestUrl;
    this.redirected = this.url !== requestUrl;
    this.headers = headerPairs(answer.headers);
    this.body = body;
  }

  get bodyUsed(): boolean {
    return this.consumed || (this.body?.locked ?? false);
  }

  private async bytes(): Promise<Uint8Array> {
    if (this.bodyUsed) throw new TypeError('Body has already been consumed.');
    this.consumed = true;
    return this.body ? streamBytes(this.body) : new Uint8Array(0);
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.bytes();
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(await this.bytes());
  }

  async json(): Promise<unknown> {
    return JSON.parse(await this.text()) as unknown;
  }

  async blob(): Promise<Blob> {
    const bytes = await this.bytes();
    return new Blob([bytes as Uint8Array<ArrayBuffer>], {
      type: this.headers.get('content-type') ?? '',
    });
  }
}

function bodyStream(bodyRid: number, life: Lifecycle, signal: AbortSignal | null) {
  let controllerRef: ReadableStreamDefaultController<Uint8Array> | null = null;
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      controllerRef = controller;
    },
    async pull(controller) {
      let chunk: unknown;
      try {
        chunk = await invoke('http.fetch_read_body', { rid: bodyRid });
      } catch (err) {
        if (life.aborted() && signal) return; // already errored with the abort reason
        life.finish();
        throw err;
      }
      if (life.aborted()) return;
      const bytes = chunkBytes(chunk);
      if (bytes.byteLength === 0) {
        life.finish();
        controller.close();
      } else {
        controller.enqueue(bytes);
      }
    },
    cancel() {
      life.finish();
      invoke('http.fetch_cancel_body', { rid: bodyRid }).catch(ignore);
    },
  });
  const errorWith = (reason: unknown) => {
    try {
      controllerRef?.error(reason);
    } catch {
      // Closed already: the body was complete before the abort.
    }
  };
  return { stream, errorWith };
}

/**
 * Fetch through the shell. Same call shape and response as the browser's fetch; failures of the
 * shell reject with its text unchanged, an aborted signal rejects with the signal's reason.
 */
export async function shellFetch(
  input: string | URL | Request,
  init: RequestInit = {},
): Promise<HttpResponse> {
  const request = typeof input === 'object' && !(input instanceof URL) ? input : null;
  let urlText: string;
  if (typeof input === 'string') urlText = input;
  else if (input instanceof URL) urlText = input.href;
  else urlText = input.url;
  let url: string;
  try {
    const base = typeof document !== 'undefined' ? document.baseURI : undefined;
    url = new URL(urlText, base).href;
  } catch {
    throw new TypeError(`Failed to parse URL from ${urlText}`);
  }

  let method = init.method ?? request?.method ?? 'GET';
  if (NORMALISED_METHODS.includes(method.toUpperCase())) method = method.toUpperCase();
  const headers = new Headers(init.headers ?? request?.headers);
  const signal = init.signal ?? request?.signal ?? null;

  let rawBody: unknown = init.body;
  if (rawBody === undefined && request && request.body !== null) {
    rawBody = new Uint8Array(await request.arrayBuffer());
  }
  if ((method === 'GET' || method === 'HEAD') && rawBody !== null && rawBody !== undefined) {
    throw new TypeError('Request with GET/HEAD method cannot have body.');
  }
  if (signal?.aborted) throw abortReason(signal);
  const body = await encodeBody(rawBody, headers);
  if (signal?.aborted) throw abortReason(signal);

  let requestRid: number | null = null;
  let isAborted = false;
  let finished = false;
  let errorBody: ((reason: unknown) => void) | null = null;
  let rejectPending: ((reason: unknown) => void) | null = null;

  const cancelRequest = () => {
    if (requestRid !== null) invoke('http.fetch_cancel', { rid: requestRid }).catch(ignore);
  };
  const onAbort = () => {
    if (finished || !signal) return;
    isAborted = true;
    const reason = abortReason(signal);
    life.finish();
    cancelRequest();
    rejectPending?.(reason);
    errorBody?.(reason);
  };
  const life: Lifecycle = {
    finish() {
      if (finished) return;
      finished = true;
      signal?.removeEventListener('abort', onAbort);
      abandonedBodies?.unregister(life);
    },
    aborted: () => isAborted,
  };
  signal?.addEventListener('abort', onAbort);

  // Rejects as soon as the signal aborts, whatever the shell is still doing.
  const abortable = <T>(pending: Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      if (isAborted && signal) {
        reject(abortReason(signal));
        return;
      }
      rejectPending = reject;
      pending.then(resolve, reject);
    });

  try {
    const headerList: [string, string][] = [];
    headers.forEach((value, name) => headerList.push([name, value]));
    const fetchCall = invoke<number>('http.fetch', {
      url,
      method,
      headers: headerList,
      bodyBase64: body === null ? null : bytesToBase64(body),
    });
    // Learn the rid even if the caller aborts meanwhile, so the shell can drop the request.
    fetchCall.then((rid) => {
      requestRid = rid;
      if (isAborted) cancelRequest();
    }, ignore);
    const rid = await abortable(fetchCall);
    const answer = await abortable(invoke<SendAnswer>('http.fetch_send', { rid }));

    const noBody = method === 'HEAD' || NULL_BODY_STATUSES.has(answer.status);
    if (noBody) {
      life.finish();
      invoke('http.fetch_cancel_body', { rid: answer.rid }).catch(ignore);
      return new ShellResponse(answer, url, null);
    }
    const { stream, errorWith } = bodyStream(answer.rid, life, signal);
    errorBody = errorWith;
    abandonedBodies?.register(stream, answer.rid, life);
    return new ShellResponse(answer, url, stream);
  } catch (err) {
    life.finish();
    throw err;
  }
}
