// The request core every resource of the REST client shares: headers, bodies, time-outs,
// logging and errors, and the outcome of each request for the page's notion of whether the
// service answers (serviceReach.ts). Transport is injected, so the same client runs over the
// shell's HTTP facility in the program, a recording fake in unit tests and the plain fetch of the
// test runner against the development back end.

import {
  isApiError,
  noTokenError,
  requestFailedText,
  timeoutError,
  type ApiError,
} from '../apiError';
import { record } from '../normalize';
import { noteRequestFailed, noteServiceAnswered } from '../serviceReach';
import { normalizeAttachment, type Attachment } from '../taskModel';
import { buildMultipartBody } from './multipart';

// ---- Transport

/** Request options as the client hands them to the fetch function (a subset of the browser's). */
export interface FetchInit {
  method: string;
  headers: Record<string, string>;
  body?: string | Uint8Array<ArrayBuffer>;
  signal?: AbortSignal;
}

/** The part of a fetch response the client reads. */
export interface FetchResponse {
  status: number;
  ok?: boolean;
  headers: { get(name: string): string | null };
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type FetchImpl = (url: string, init: FetchInit) => Promise<FetchResponse>;

/** Downloads bytes with the bearer token (the shell's native download in the program). */
export type FetchBinary = (url: string, accessToken: string) => Promise<Uint8Array>;

export interface RestClientOptions {
  baseUrl: string;
  getToken: () => Promise<string | null | undefined>;
  fetchImpl?: FetchImpl;
  /** Sent as `X-Veltora-Client` on every request. */
  clientName?: string;
  getUserId?: () => Promise<string | null | undefined>;
  fetchBinary?: FetchBinary;
  /** Time-out of JSON requests; 12,000 ms when absent. */
  timeoutMs?: number;
}

export interface UploadFile {
  fileName: string;
  mimeType: string;
  bytes: Uint8Array;
}

export const DEFAULT_TIMEOUT_MS = 12_000;
export const AI_TIMEOUT_MS = 45_000;
export const UPLOAD_TIMEOUT_MS = 60_000;
const LOG_PREFIX = '[veltora-rest]';

function pageFetch(): FetchImpl {
  return (url, init) => globalThis.fetch(url, init);
}

/** What the resources of the client build their operations on. */
export interface RequestCore {
  /** A JSON request; answers the parsed body, or nothing for 204 and an empty body. */
  requestJson: (
    path: string,
    init?: { method?: string; body?: unknown; timeoutMs?: number },
  ) => Promise<unknown>;
  /** Uploads one file as multipart form data and answers the attachment record. */
  upload: (path: string, file: UploadFile) => Promise<Attachment>;
  /** Downloads bytes through the binary fetcher. */
  download: (path: string) => Promise<Uint8Array>;
  /** The current user's id, or undefined when unknown or its lookup failed. */
  currentUserId: () => Promise<string | undefined>;
}

export function createRequestCore(options: RestClientOptions): RequestCore {
  const baseUrl = options.baseUrl.replace(/\/+$/, '');
  const fetchImpl = options.fetchImpl ?? pageFetch();
  const clientTimeout = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;

  async function requireToken(): Promise<string> {
    const token = await options.getToken();
    if (!token) throw noTokenError();
    return token;
  }

  function baseHeaders(token: string): Record<string, string> {
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    if (options.clientName) headers['X-Veltora-Client'] = options.clientName;
    return headers;
  }

  /**
   * Sends one request under an abort timer and throws for a non-2xx answer. `read` runs under
   * the same timer: a time-out while reading the body surfaces as the fetch function's abort error.
   */
  async function send<T>(
    path: string,
    method: string,
    headers: Record<string, string>,
    body: string | Uint8Array<ArrayBuffer> | undefined,
    timeoutMs: number,
    read: (res: FetchResponse) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      let res: FetchResponse;
      try {
        const init: FetchInit = { method, headers, signal: controller.signal };
        if (body !== undefined) init.body = body;
        res = await fetchImpl(baseUrl + path, init);
      } catch (error) {
        if (timedOut) {
          console.error(`${LOG_PREFIX} ${method} ${path} -> timed out after ${timeoutMs}ms`);
          const timeout = timeoutError();
          noteRequestFailed(timeout);
          throw timeout;
        }
        noteRequestFailed(error);
        throw error;
      }
      if (res.status < 200 || res.status > 299) {
        let text = '';
        try {
          text = await res.text();
        } catch {
          text = '';
        }
        let data: unknown = null;
        try {
          data = text === '' ? null : (JSON.parse(text) as unknown);
        } catch {
          data = null;
        }
        console.error(`${LOG_PREFIX} ${method} ${path} -> HTTP ${res.status}`, text.slice(0, 500));
        const fields = record(data);
        const error: ApiError = {
          status: res.status,
          code: typeof fields.code === 'string' ? fields.code : null,
          message: typeof fields.error === 'string' ? fields.error : requestFailedText(res.status),
          data,
        };
        noteServiceAnswered();
        throw error;
      }
      let answer: T;
      try {
        answer = await read(res);
      } catch (error) {
        // A body that is not JSON is still an answer; one cut off on the way is not.
        if (error instanceof SyntaxError) noteServiceAnswered();
        else noteRequestFailed(error);
        throw error;
      }
      noteServiceAnswered();
      return answer;
    } finally {
      clearTimeout(timer);
    }
  }

  /** The body as JSON; 204 and an empty body answer nothing. */
  async function readJson(res: FetchResponse): Promise<unknown> {
    if (res.status === 204) return undefined;
    const text = await res.text();
    if (text === '') return undefined;
    return JSON.parse(text) as unknown;
  }

  async function requestJson(
    path: string,
    init: { method?: string; body?: unknown; timeoutMs?: number } = {},
  ): Promise<unknown> {
    const token = await requireToken();
    const method = init.method ?? 'GET';
    const headers = baseHeaders(token);
    let body: string | undefined;
    if (init.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(init.body);
    }
    return send(path, method, headers, body, init.timeoutMs ?? clientTimeout, readJson);
  }

  async function requestRaw<T>(
    path: string,
    init: { method: string; body: Uint8Array<ArrayBuffer>; contentType?: string; accept?: string },
    read: (res: FetchResponse) => Promise<T>,
  ): Promise<T> {
    const token = await requireToken();
    const headers = baseHeaders(token);
    if (init.contentType) headers['Content-Type'] = init.contentType;
    if (init.accept) headers.Accept = init.accept;
    return send(path, init.method, headers, init.body, UPLOAD_TIMEOUT_MS, read);
  }

  return {
    requestJson,

    upload: async (path, file) => {
      const { body, contentType } = buildMultipartBody({
        name: 'file',
        fileName: file.fileName,
        contentType: file.mimeType,
        bytes: file.bytes,
      });
      const answer = await requestRaw(
        path,
        { method: 'POST', body, contentType, accept: 'application/json' },
        readJson,
      );
      return normalizeAttachment(answer);
    },

    download: async (path) => {
      const token = await requireToken();
      if (!options.fetchBinary) throw new Error('This client has no binary download');
      const bytes = await options.fetchBinary(baseUrl + path, token);
      // Only the bytes tell: the downloader's failure texts do not say whether the service answered.
      noteServiceAnswered();
      return bytes;
    },

    currentUserId: async () => {
      if (!options.getUserId) return undefined;
      try {
        return (await options.getUserId()) || undefined;
      } catch {
        return undefined;
      }
    },
  };
}

// ---- Helpers of the operations

export const enc = encodeURIComponent;

/** A form-encoded query of the entries that are set; "" when none is. */
export function queryOf(entries: [string, unknown][]): string {
  const params = new URLSearchParams();
  for (const [key, value] of entries) params.append(key, String(value));
  const text = params.toString();
  return text ? `?${text}` : '';
}

export function given(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

/** A filter object's entries whose value is set: not empty, zero, false or null. */
export function setEntries(filter: Record<string, unknown> | undefined): [string, unknown][] {
  return Object.entries(filter ?? {}).filter(
    ([, value]) =>
      value !== undefined && value !== null && value !== '' && value !== 0 && value !== false,
  );
}

/**
 * Adds the service's remedy to the message of a failed AI call, once. The body's `error` in the
 * copy carries it too: readers of a thrown value (`errorMessage`) take the text from there first.
 */
function withRemedy(error: unknown): unknown {
  if (!isApiError(error) || !error.message) return error;
  const body = record(error.data);
  const remedy = body.remedy;
  if (typeof remedy !== 'string' || remedy === '' || error.message.includes(remedy)) return error;
  const message = `${error.message}. ${remedy}`;
  const data = typeof body.error === 'string' ? { ...body, error: message } : error.data;
  return { ...error, message, data };
}

export async function withAiRemedy<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw withRemedy(error);
  }
}

export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}
