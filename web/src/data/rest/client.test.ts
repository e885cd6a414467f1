import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { errorMessage } from '../apiError';
import { buildMultipartBody } from './multipart';
import { createRestClient } from './client';
import { type RestClientOptions } from './core';
import { hangingFetch, recordingFetch, replyOf, type Responder } from '../testSupport';

const TOKEN = 'secret-access-token';

function client(responder?: Responder, options: Partial<RestClientOptions> = {}) {
  const rec = recordingFetch(responder);
  const api = createRestClient({
    baseUrl: 'https://api.example.test/api//',
    getToken: () => Promise.resolve(TOKEN),
    fetchImpl: rec.fetch,
    clientName: 'desktop',
    ...options,
  });
  return { api, rec };
}

let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  // Whatever was logged, the token never was.
  expect(JSON.stringify(consoleError.mock.calls)).not.toContain(TOKEN);
});

describe('request headers and bodies', () => {
  it('sends the bearer token and the client name, and no content headers on a GET', async () => {
    const { api, rec } = client();
    await api.listMyTasks();
    expect(rec.last()).toMatchObject({
      url: 'https://api.example.test/api/tasks/mine?limit=50',
      method: 'GET',
      headers: { Authorization: `Bearer ${TOKEN}`, 'X-Veltora-Client': 'desktop' },
      body: undefined,
    });
    expect(Object.keys(rec.last().headers).sort()).toEqual(['Authorization', 'X-Veltora-Client']);
  });

  it('sends a JSON body with its content type', async () => {
    const { api, rec } = client(() => ({ json: { id: 't1' } }));
    await api.updateTask('t1', { priority: 'HIGH' });
    expect(rec.last().headers['Content-Type']).toBe('application/json');
    expect(rec.last().body).toBe('{"priority":"HIGH"}');
    expect(rec.last().headers).not.toHaveProperty('Accept');
  });

  it('leaves the client header out without a client name', async () => {
    const { api, rec } = client(undefined, { clientName: undefined });
    await api.listProjects().catch(() => undefined);
    expect(rec.last().headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
  });

  it('throws NO_TOKEN before sending anything when there is no token', async () => {
    const { api, rec } = client(undefined, { getToken: () => Promise.resolve(null) });
    const error: unknown = await api.listMyTasks().catch((e: unknown) => e);
    expect(error).toEqual({ status: 401, code: 'NO_TOKEN', message: 'Not signed in.' });
    expect(rec.requests).toEqual([]);
    expect(errorMessage(error, 'load your tasks')).toBe(
      'Your session expired. Sign in again to continue.',
    );
  });
});

describe('answers', () => {
  it('reads 204 and an empty 2xx body as nothing', async () => {
    const { api } = client((req) =>
      req.method === 'DELETE' ? { status: 204 } : { status: 200, raw: '' },
    );
    await expect(api.deleteTask('t1')).resolves.toBeUndefined();
    // An empty success body normalises like an empty object instead of failing to parse.
    await expect(api.markCompanionNotificationsRead({ all: true })).resolves.toEqual({
      updated: 0,
    });
  });

  it('fails with the parser error on a success body that is not JSON', async () => {
    const { api } = client(() => ({ raw: '<html>proxy</html>' }));
    await expect(api.getIssue('i1')).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each<[string, number, string, object]>([
    [
      'a JSON error body with code and text',
      500,
      '{"code":"DB_DOWN","error":"Database unavailable"}',
      {
        status: 500,
        code: 'DB_DOWN',
        message: 'Database unavailable',
        data: { code: 'DB_DOWN', error: 'Database unavailable' },
      },
    ],
    [
      'an empty error body',
      400,
      '',
      { status: 400, code: null, message: 'Request failed (HTTP 400)', data: null },
    ],
    [
      'a body that is not JSON',
      502,
      'Bad gateway',
      { status: 502, code: null, message: 'Request failed (HTTP 502)', data: null },
    ],
    [
      'a body whose fields are not texts',
      409,
      '{"code":7,"error":{"text":"x"}}',
      {
        status: 409,
        code: null,
        message: 'Request failed (HTTP 409)',
        data: { code: 7, error: { text: 'x' } },
      },
    ],
  ])('throws an ApiError for %s and logs it once', async (_name, status, raw, expected) => {
    const { api } = client(() => ({ status, raw }));
    await expect(api.getIssue('i 1')).rejects.toEqual(expected);
    expect(consoleError.mock.calls).toEqual([
      [`[veltora-rest] GET /issues/i%201 -> HTTP ${status}`, raw],
    ]);
  });

  it('logs at most 500 characters of an error body', async () => {
    const raw = 'x'.repeat(800);
    const { api } = client(() => ({ status: 503, raw }));
    await api.listIdeas().catch(() => undefined);
    expect(consoleError.mock.calls[0]?.[1]).toBe('x'.repeat(500));
  });

  it('keeps the server sentence out of a 500 in the user text', async () => {
    const { api } = client(() => ({ status: 500, json: { code: 'X', error: 'stack trace…' } }));
    const error = await api.listIdeas().catch((e: unknown) => e);
    expect(errorMessage(error, 'load your ideas')).toBe(
      'Something went wrong on the server. Please try again in a moment.',
    );
  });

  it('passes a network failure on unchanged and without a log line', async () => {
    const failure = new TypeError('Failed to fetch');
    const { api } = client(() => Promise.reject(failure));
    await expect(api.listMyTasks()).rejects.toBe(failure);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('time-outs', () => {
  it.each<[string, (api: ReturnType<typeof client>['api']) => Promise<unknown>, string, number]>([
    ['an ordinary call', (api) => api.listMyTasks(), 'GET /tasks/mine?limit=50', 12_000],
    ['an AI call', (api) => api.parseTask('x'), 'POST /tasks/parse-nl', 45_000],
    [
      'an upload',
      (api) =>
        api.uploadTaskAttachment('t1', {
          fileName: 'a.txt',
          mimeType: 'text/plain',
          bytes: new Uint8Array([1]),
        }),
      'POST /tasks/t1/attachments',
      60_000,
    ],
  ])('%s gives up after its time-out with TIMEOUT', async (_name, call, line, ms) => {
    vi.useFakeTimers();
    const api = createRestClient({
      baseUrl: 'https://api.example.test/api',
      getToken: () => Promise.resolve(TOKEN),
      fetchImpl: hangingFetch(),
    });
    const outcome = call(api).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(consoleError).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toEqual({
      status: 0,
      code: 'TIMEOUT',
      message: 'The request timed out. Please check your connection and try again.',
    });
    expect(consoleError.mock.calls).toEqual([
      [`[veltora-rest] ${line} -> timed out after ${ms}ms`],
    ]);
    expect(errorMessage(error, 'save that change')).toBe(
      'The request timed out. Please check your connection and try again.',
    );
  });

  it('uses the client time-out option for ordinary calls', async () => {
    vi.useFakeTimers();
    const api = createRestClient({
      baseUrl: 'https://x.test/api',
      getToken: () => Promise.resolve(TOKEN),
      fetchImpl: hangingFetch(),
      timeoutMs: 500,
    });
    const outcome = api.listProjects().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(500);
    await expect(outcome).resolves.toMatchObject({ code: 'TIMEOUT' });
  });

  it('reports a time-out while reading the body as the abort error, not TIMEOUT', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const api = createRestClient({
      baseUrl: 'https://x.test/api',
      getToken: () => Promise.resolve(TOKEN),
      fetchImpl: (_url, init) => {
        signal = init.signal;
        return Promise.resolve({
          ...replyOf({ json: [] }),
          text: () =>
            new Promise<string>((_resolve, reject) =>
              signal!.addEventListener('abort', () =>
                reject(new DOMException('aborted', 'AbortError')),
              ),
            ),
        });
      },
    });
    const outcome = api.listMyTasks().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(12_000);
    const error = await outcome;
    expect(error).toBeInstanceOf(DOMException);
    expect((error as DOMException).name).toBe('AbortError');
  });

  it('clears its timer once answered', async () => {
    vi.useFakeTimers();
    const { api } = client();
    await api.listMyTasks();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('multipart uploads', () => {
  const decode = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes);

  it('sends one "file" part with the exact bytes, a cleaned file name and JSON accepted', async () => {
    const { api, rec } = client(() => ({
      status: 201,
      json: { id: 'a1', fileName: 'ab.png', size: 3 },
    }));
    const bytes = new Uint8Array([0x00, 0xff, 0x0d, 0x0a, 0x41]);
    const attachment = await api.uploadIssueAttachment('iss/1', {
      fileName: 'a"b\r\n.png',
      mimeType: 'image/png',
      bytes,
    });
    expect(attachment).toMatchObject({ id: 'a1', fileName: 'ab.png', size: 3 });
    const req = rec.last();
    expect(req.url).toBe('https://api.example.test/api/issues/iss%2F1/attachments');
    expect(req.headers.Accept).toBe('application/json');
    const boundary = /^multipart\/form-data; boundary=(----veltora[0-9a-f]{32})$/.exec(
      req.headers['Content-Type'] ?? '',
    )?.[1];
    expect(boundary).toBeDefined();
    const body = req.body as Uint8Array;
    const head =
      `--${boundary}\r\n` +
      'Content-Disposition: form-data; name="file"; filename="ab.png"\r\n' +
      'Content-Type: image/png\r\n\r\n';
    const tail = `\r\n--${boundary}--\r\n`;
    expect(decode(body)).toBe(head + decode(bytes) + tail);
    expect(Array.from(body.subarray(head.length, head.length + bytes.length))).toEqual(
      Array.from(bytes),
    );
  });

  it('falls back to octet-stream and to random fractions without a UUID source', () => {
    vi.spyOn(globalThis.crypto, 'randomUUID').mockImplementation(
      undefined as unknown as () => `${string}-${string}-${string}-${string}-${string}`,
    );
    const { body, contentType } = buildMultipartBody({
      name: 'file',
      fileName: 'x',
      contentType: '',
      bytes: new Uint8Array(),
    });
    expect(contentType).toMatch(/^multipart\/form-data; boundary=----veltora[0-9a-f]+$/);
    expect(decode(body)).toContain('Content-Type: application/octet-stream\r\n\r\n');
  });

  it('gives every body its own boundary', () => {
    const part = {
      name: 'file',
      fileName: 'a',
      contentType: 'text/plain',
      bytes: new Uint8Array(),
    };
    expect(buildMultipartBody(part).contentType).not.toBe(buildMultipartBody(part).contentType);
  });
});

describe('binary downloads', () => {
  it('hands the full URL and the token to the binary fetcher and answers its bytes', async () => {
    const fetchBinary = vi.fn(() => Promise.resolve(new Uint8Array([7, 8])));
    const { api, rec } = client(undefined, { fetchBinary });
    await expect(api.downloadTaskAttachment('t 1', 'a/2')).resolves.toEqual(new Uint8Array([7, 8]));
    expect(fetchBinary).toHaveBeenCalledWith(
      'https://api.example.test/api/tasks/t%201/attachments/a%2F2/download',
      TOKEN,
    );
    expect(rec.requests).toEqual([]);
  });

  it('passes the native failure text on as it came', async () => {
    const fetchBinary = () => Promise.reject('fetch_bytes: HTTP 404');
    const { api } = client(undefined, { fetchBinary });
    await expect(api.downloadIssueAttachment('i1', 'a1')).rejects.toBe('fetch_bytes: HTTP 404');
  });

  it('throws NO_TOKEN without a token', async () => {
    const fetchBinary = vi.fn();
    const { api } = client(undefined, { fetchBinary, getToken: () => Promise.resolve('') });
    await expect(api.downloadTaskAttachment('t1', 'a1')).rejects.toMatchObject({
      code: 'NO_TOKEN',
    });
    expect(fetchBinary).not.toHaveBeenCalled();
  });
});
