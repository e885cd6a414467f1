// `shellFetch`: the browser's fetch, carried by the shell's HTTP facility instead of the web
// view's network stack. The shell's HTTP scope (not the page's content-security policy) decides
// which URLs may be reached.
//
// One command per request:
//   "http.request" {url, method, headers: [[name, value]...], bodyBase64, handle}
//     -> {status, statusText, url, headers} with the body as `bodyText` (UTF-8 text),
//        `bodyLatin1` (one character per byte) or `bodyUrl` (a one-time URL of the local origin
//        that streams a large body; reading it once is the only way to it)
//   "http.request_cancel" {handle} -> aborts the request while its answer is awaited
// A streamed body that is cancelled, or dropped unread, releases the shell's side with it.

import { invoke, readShellBody, shellIpc } from './core';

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

interface RequestAnswer {
  status: number;
  statusText?: string;
  url?: string;
  headers?: unknown;
  bodyText?: string;
  bodyLatin1?: string;
  bodyUrl?: string;
}

// Statuses whose responses have no body, as in the browser's fetch.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const NORMALISED_METHODS = ['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT'];
// Request bodies up to this size travel inside the command; larger ones through the local origin.
const INLINE_REQUEST_BODY = 64 * 1024;

const ignore = () => undefined;

// Opening a streamed body and cancelling it at once releases what the shell holds for it.
function releaseBody(url: string): void {
  readShellBody(url)
    .then((res) => res.body?.cancel())
    .catch(ignore);
}

// The shell holds a streamed response until its body is read to the end or cancelled. A body
// that its caller drops unread is released once it is collected.
const abandonedBodies =
  typeof FinalizationRegistry === 'undefined'
    ? null
    : new FinalizationRegistry<string>(releaseBody);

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

function latin1Bytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

function inlineBody(answer: RequestAnswer): Uint8Array | null {
  if (typeof answer.bodyText === 'string') return utf8(answer.bodyText);
  if (typeof answer.bodyLatin1 === 'string') return latin1Bytes(answer.bodyLatin1);
  return null;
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

  constructor(answer: RequestAnswer, requestUrl: string, body: ReadableStream<Uint8Array> | null) {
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

// A body that came whole with the answer.
function bytesStream(bytes: Uint8Array): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>({
    start(controller) {
      if (bytes.byteLength > 0) controller.enqueue(bytes);
      controller.close();
    },
  });
}

// A body streamed from its one-time URL, opened on the first read.
function urlStream(url: string, life: Lifecycle, signal: AbortSignal | null) {
  let controllerRef: ReadableStreamDefaultController<Uint8Array> | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let opened = false;
  const local = new AbortController();
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      controllerRef = controller;
    },
    async pull(controller) {
      try {
        if (!opened) {
          opened = true;
          const res = await readShellBody(url, local.signal);
          if (!res.body) throw new TypeError('the body could not be read');
          reader = res.body.getReader();
        }
        if (!reader) return;
        const { done, value } = await reader.read();
        if (life.aborted()) return;
        if (done) {
          life.finish();
          controller.close();
        } else {
          controller.enqueue(value);
        }
      } catch (err) {
        if (life.aborted() && signal) return; // already errored with the abort reason
        life.finish();
        throw err;
      }
    },
    cancel() {
      life.finish();
      if (reader) reader.cancel().catch(ignore);
      else if (opened) local.abort();
      else releaseBody(url);
    },
  });
  const errorWith = (reason: unknown) => {
    if (reader) reader.cancel(reason).catch(ignore);
    local.abort(reason);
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

  const handle = randomHex();
  let isAborted = false;
  let finished = false;
  let errorBody: ((reason: unknown) => void) | null = null;
  let rejectPending: ((reason: unknown) => void) | null = null;
  let answered = false;

  const onAbort = () => {
    if (finished || !signal) return;
    isAborted = true;
    const reason = abortReason(signal);
    life.finish();
    if (!answered) invoke('http.request_cancel', { handle }).catch(ignore);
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
    // A large body (an attachment) is posted to the local origin as it is; a small one rides
    // in the command.
    const ipc = shellIpc();
    let bodyUrl: string | null = null;
    if (body !== null && body.byteLength > INLINE_REQUEST_BODY && ipc?.upload) {
      bodyUrl = await abortable(ipc.upload(body, signal ? { signal } : undefined));
    }
    const requestCall = invoke<RequestAnswer>('http.request', {
      url,
      method,
      headers: headerList,
      bodyBase64: body === null || bodyUrl !== null ? null : bytesToBase64(body),
      ...(bodyUrl !== null ? { bodyUrl } : {}),
      handle,
    });
    const answer = await abortable(
      requestCall.then((a) => {
        answered = true;
        return a;
      }),
    );
    // An answer that arrived after the caller gave up: its streamed body is not wanted.
    requestCall.then((a) => {
      if (isAborted && typeof a.bodyUrl === 'string') releaseBody(a.bodyUrl);
    }, ignore);

    const noBody = method === 'HEAD' || NULL_BODY_STATUSES.has(answer.status);
    if (noBody) {
      if (typeof answer.bodyUrl === 'string') releaseBody(answer.bodyUrl);
      life.finish();
      return new ShellResponse(answer, url, null);
    }
    if (typeof answer.bodyUrl !== 'string') {
      life.finish();
      return new ShellResponse(answer, url, bytesStream(inlineBody(answer) ?? new Uint8Array(0)));
    }
    const { stream, errorWith } = urlStream(answer.bodyUrl, life, signal);
    errorBody = errorWith;
    abandonedBodies?.register(stream, answer.bodyUrl, life);
    return new ShellResponse(answer, url, stream);
  } catch (err) {
    life.finish();
    throw err;
  }
}
