import { describe, expect, inject, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { encodeFormData, shellFetch } from './http';

// These go through the fake shell's HTTP facility to a real local server (vitest.globalSetup.ts).
const origin = inject('httpTestOrigin');

interface Echo {
  method: string;
  path: string;
  headers: Record<string, string>;
  bodyBase64: string;
}

function setup() {
  installFakeShell({ httpScope: [origin] });
  return fakeShell();
}

const decode = (b64: string) =>
  new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));

async function echo(init?: RequestInit): Promise<Echo & { body: string }> {
  const response = await shellFetch(`${origin}/echo`, init);
  const answer = (await response.json()) as Echo;
  return { ...answer, body: decode(answer.bodyBase64) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('shellFetch responses', () => {
  it('gives status, headers and body like fetch', async () => {
    setup();
    const response = await shellFetch(`${origin}/headers`);
    expect(response).toMatchObject({
      status: 201,
      statusText: 'Made',
      ok: true,
      url: `${origin}/headers`,
      redirected: false,
      bodyUsed: false,
    });
    expect(response.headers).toBeInstanceOf(Headers);
    expect(response.headers.get('X-One')).toBe('first');
    expect(response.headers.get('content-type')).toBe('application/json');
    await expect(response.json()).resolves.toEqual({ made: true });
    expect(response.bodyUsed).toBe(true);
  });

  it.each([
    [404, false],
    [500, false],
    [299, true],
    [302, false],
  ])('status %d is ok: %s', async (code, ok) => {
    setup();
    const response = await shellFetch(`${origin}/status?code=${code}&body=x`);
    expect([response.status, response.ok]).toEqual([code, ok]);
    await expect(response.text()).resolves.toBe('x');
  });

  it('reads binary bodies byte for byte', async () => {
    setup();
    const bytes = new Uint8Array(await (await shellFetch(`${origin}/bytes`)).arrayBuffer());
    expect(bytes).toEqual(Uint8Array.from({ length: 256 }, (_, i) => i));
    const blob = await (await shellFetch(`${origin}/bytes`)).blob();
    expect([blob.size, blob.type]).toEqual([256, 'application/octet-stream']);
  });

  it('reads a streamed body from its one-time URL after one command', async () => {
    const shell = setup();
    const response = await shellFetch(`${origin}/chunks?n=4`);
    await expect(response.text()).resolves.toBe('chunk 0\nchunk 1\nchunk 2\nchunk 3\n');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['http.request']);
    expect([shell.openHttpRequests(), shell.waitingBodies()]).toEqual([0, 0]);
  });

  it('takes a small body from the answer itself, byte for byte', async () => {
    const shell = setup();
    shell.answer('http.request', {
      result: { status: 200, headers: [], bodyLatin1: String.fromCharCode(0, 128, 255, 0x41) },
    });
    const bytes = new Uint8Array(await (await shellFetch(`${origin}/x`)).arrayBuffer());
    expect(Array.from(bytes)).toEqual([0, 128, 255, 0x41]);
    shell.answer('http.request', {
      result: { status: 200, headers: [], bodyText: '\uFEFF{"t":"café ✓"}' },
    });
    const text = await shellFetch(`${origin}/x`);
    await expect(text.json()).resolves.toEqual({ t: 'café ✓' });
  });

  it('follows redirects and reports the final URL', async () => {
    setup();
    const response = await shellFetch(`${origin}/redirect`);
    expect(response.url).toBe(`${origin}/echo?from=redirect`);
    expect(response.redirected).toBe(true);
  });

  it.each([204, 304])('gives no body for %d and holds nothing in the shell', async (code) => {
    const shell = setup();
    const response = await shellFetch(`${origin}/status?code=${code}`);
    expect(response.body).toBeNull();
    await expect(response.text()).resolves.toBe('');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['http.request']);
    expect(shell.openHttpRequests()).toBe(0);
  });

  it('gives no body for HEAD', async () => {
    const shell = setup();
    const response = await shellFetch(`${origin}/bytes`, { method: 'HEAD' });
    expect(response.body).toBeNull();
    await expect(response.arrayBuffer()).resolves.toHaveProperty('byteLength', 0);
    expect(shell.openHttpRequests()).toBe(0);
  });

  it('refuses to read a body twice', async () => {
    setup();
    const response = await shellFetch(`${origin}/status?code=200`);
    await response.text();
    await expect(response.text()).rejects.toThrow(TypeError);
  });

  it('rejects json() of a body that is not JSON', async () => {
    setup();
    await expect((await shellFetch(`${origin}/not-json`)).json()).rejects.toThrow(SyntaxError);
  });

  it('offers the body as a stream and releases it when the stream is cancelled', async () => {
    const shell = setup();
    const response = await shellFetch(`${origin}/slow-body`);
    const reader = response.body!.getReader();
    const first = await reader.read();
    expect(new TextDecoder().decode(first.value)).toBe('first part');
    await reader.cancel();
    await flush();
    expect(shell.openHttpRequests()).toBe(0);
  });
});

describe('shellFetch requests', () => {
  it('sends the method, headers and no body for a plain GET', async () => {
    const shell = setup();
    const answer = await echo({
      headers: { Authorization: 'Bearer t', 'X-Veltora-Client': 'desktop' },
    });
    expect(answer.method).toBe('GET');
    expect(answer.headers).toMatchObject({
      authorization: 'Bearer t',
      'x-veltora-client': 'desktop',
    });
    expect(shell.calls).toEqual([
      {
        cmd: 'http.request',
        args: {
          url: `${origin}/echo`,
          method: 'GET',
          headers: [
            ['authorization', 'Bearer t'],
            ['x-veltora-client', 'desktop'],
          ],
          bodyBase64: null,
          handle: expect.stringMatching(/^[0-9a-f]{32}$/) as unknown,
        },
      },
    ]);
  });

  it.each([
    ['post', 'POST'],
    ['delete', 'DELETE'],
    ['PATCH', 'PATCH'],
    // Like fetch: only the standard methods are upper-cased.
    ['report', 'report'],
  ])('sends the method %s as %s', async (method, sent) => {
    const shell = setup();
    await shellFetch(`${origin}/echo`, { method }).then((r) => r.text());
    expect(shell.httpRequests[0]?.method).toBe(sent);
  });

  it.each<[string, () => BodyInit, string, string]>([
    ['a text', () => 'héllo', 'héllo', 'text/plain;charset=UTF-8'],
    [
      'URL parameters',
      () => new URLSearchParams({ grant_type: 'authorization_code', code: 'a b' }),
      'grant_type=authorization_code&code=a+b',
      'application/x-www-form-urlencoded;charset=UTF-8',
    ],
    ['bytes', () => new TextEncoder().encode('raw bytes'), 'raw bytes', ''],
    ['an array buffer', () => new TextEncoder().encode('buffer').buffer, 'buffer', ''],
    [
      'a view into a larger buffer',
      () => new DataView(new TextEncoder().encode('xxviewxx').buffer, 2, 4),
      'view',
      '',
    ],
    [
      'a blob',
      () => new Blob(['{"a":1}'], { type: 'application/json' }),
      '{"a":1}',
      'application/json',
    ],
  ])(
    'sends %s as its bytes with the content type fetch would set',
    async (_name, body, text, type) => {
      setup();
      const answer = await echo({ method: 'POST', body: body() });
      expect(answer.body).toBe(text);
      expect(answer.headers['content-type']).toBe(type || undefined);
      expect(answer.headers['content-length']).toBe(String(new TextEncoder().encode(text).length));
    },
  );

  it('keeps a content type the caller set', async () => {
    setup();
    const answer = await echo({
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"title":"x"}',
    });
    expect(answer.headers['content-type']).toBe('application/json');
    expect(answer.body).toBe('{"title":"x"}');
  });

  it('sends form data as multipart with a boundary of its own', async () => {
    setup();
    const form = new FormData();
    form.append('title', 'line one\nline two');
    form.append('file', new File(['file body'], 'notes.txt', { type: 'text/plain' }));
    const answer = await echo({ method: 'POST', body: form });
    const match = /^multipart\/form-data; boundary=(----veltora[0-9a-f]{32})$/.exec(
      answer.headers['content-type'] ?? '',
    );
    expect(match).not.toBeNull();
    const b = match![1];
    expect(answer.body).toBe(
      `--${b}\r\nContent-Disposition: form-data; name="title"\r\n\r\nline one\r\nline two\r\n` +
        `--${b}\r\nContent-Disposition: form-data; name="file"; filename="notes.txt"\r\n` +
        `Content-Type: text/plain\r\n\r\nfile body\r\n--${b}--\r\n`,
    );
  });

  it('hands a large body over through the local origin, not inside the command', async () => {
    const shell = setup();
    const file = new Uint8Array(200 * 1024).map((_, i) => (i * 7) & 0xff);
    const form = new FormData();
    form.append('file', new File([file], 'big.bin', { type: 'application/octet-stream' }));
    const response = await shellFetch(`${origin}/echo`, { method: 'POST', body: form });
    const sent = (await response.json()) as Echo;
    const received = Uint8Array.from(atob(sent.bodyBase64), (c) => c.charCodeAt(0));
    const boundary = /boundary=(.*)$/.exec(sent.headers['content-type'] ?? '')![1]!;
    const { bytes } = await encodeFormData(form, boundary);
    expect(received).toEqual(bytes);
    const [call] = shell.callsOf('http.request');
    expect(call!.args).toMatchObject({ bodyBase64: null, bodyUrl: expect.any(String) as unknown });
    expect(shell.callsOf('(upload)')).toEqual([{ cmd: '(upload)', args: { size: bytes.length } }]);
  });

  it('takes URL, method, headers and body from a Request', async () => {
    setup();
    const request = new Request(`${origin}/echo?q=1`, {
      method: 'PUT',
      headers: { 'X-A': 'b' },
      body: 'from request',
    });
    const response = await shellFetch(request);
    const sent = (await response.json()) as Echo;
    expect([sent.method, sent.path, sent.headers['x-a'], decode(sent.bodyBase64)]).toEqual([
      'PUT',
      '/echo?q=1',
      'b',
      'from request',
    ]);
  });
});

describe('encodeFormData', () => {
  it('escapes quotes and line breaks in names and file names; a bare blob has no type', async () => {
    const form = new FormData();
    form.append('a"b\nc', new Blob([new Uint8Array([0, 255])]), 'x"y\r.bin');
    const { bytes, contentType } = await encodeFormData(form, 'BOUNDARY');
    expect(contentType).toBe('multipart/form-data; boundary=BOUNDARY');
    const head =
      '--BOUNDARY\r\nContent-Disposition: form-data; name="a%22b%0Ac"; filename="x%22y%0D.bin"\r\n' +
      'Content-Type: application/octet-stream\r\n\r\n';
    const tail = '\r\n--BOUNDARY--\r\n';
    const expected = [...new TextEncoder().encode(head), 0, 255, ...new TextEncoder().encode(tail)];
    expect(Array.from(bytes)).toEqual(expected);
  });
});

describe('shellFetch failures', () => {
  it('rejects with the shell’s text for a URL outside the HTTP scope', async () => {
    setup();
    await expect(shellFetch('https://elsewhere.example.test/x')).rejects.toBe(
      'URL https://elsewhere.example.test/x is not allowed by the HTTP scope',
    );
  });

  it('rejects with the shell’s text when the network fails', async () => {
    installFakeShell({ httpScope: ['http://127.0.0.1:9'] });
    await expect(shellFetch('http://127.0.0.1:9/')).rejects.toMatch(/^http\.request: /);
    expect(fakeShell().openHttpRequests()).toBe(0);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['a GET with a body', () => shellFetch(`${origin}/echo`, { body: 'x' }), 'GET/HEAD'],
    [
      'a HEAD with a body',
      () => shellFetch(`${origin}/echo`, { method: 'HEAD', body: 'x' }),
      'GET/HEAD',
    ],
    ['an unparsable URL', () => shellFetch('http://[bad'), 'Failed to parse URL'],
  ])('throws a TypeError for %s, sending nothing', async (_name, call, text) => {
    const shell = setup();
    await expect(call()).rejects.toThrow(TypeError);
    await expect(call()).rejects.toThrow(text);
    expect(shell.calls).toEqual([]);
  });
});

describe('shellFetch abort', () => {
  it('sends nothing for a signal that is already aborted', async () => {
    const shell = setup();
    const controller = new AbortController();
    controller.abort();
    await expect(shellFetch(`${origin}/echo`, { signal: controller.signal })).rejects.toMatchObject(
      {
        name: 'AbortError',
      },
    );
    expect(shell.calls).toEqual([]);
  });

  it('cancels a request waiting for its answer and rejects with the reason', async () => {
    const shell = setup();
    const controller = new AbortController();
    const pending = shellFetch(`${origin}/slow-head?ms=5000`, { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 30));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await flush();
    const handle = shell.callsOf('http.request')[0]!.args.handle;
    expect(shell.callsOf('http.request_cancel')).toEqual([
      { cmd: 'http.request_cancel', args: { handle } },
    ]);
    expect(shell.openHttpRequests()).toBe(0);
  });

  it('rejects with the reason the caller gave', async () => {
    setup();
    const controller = new AbortController();
    const pending = shellFetch(`${origin}/slow-head?ms=5000`, { signal: controller.signal });
    const reason = new Error('timed out');
    controller.abort(reason);
    await expect(pending).rejects.toBe(reason);
  });

  it('cancels by its handle a request aborted as soon as it went out', async () => {
    const shell = setup();
    const controller = new AbortController();
    const pending = shellFetch(`${origin}/echo`, { signal: controller.signal });
    // The body encoding is awaited first; abort as soon as "http.request" has gone out.
    while (shell.callsOf('http.request').length === 0) await Promise.resolve();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    await flush();
    expect(shell.callsOf('http.request_cancel')).toHaveLength(1);
    expect([shell.openHttpRequests(), shell.waitingBodies()]).toEqual([0, 0]);
  });

  it('fails a body that is still being read', async () => {
    const shell = setup();
    const controller = new AbortController();
    const response = await shellFetch(`${origin}/slow-body`, { signal: controller.signal });
    const text = response.text();
    await new Promise((resolve) => setTimeout(resolve, 20));
    controller.abort();
    await expect(text).rejects.toMatchObject({ name: 'AbortError' });
    await flush();
    expect(shell.openHttpRequests()).toBe(0);
  });

  it('does nothing once the body has been read', async () => {
    const shell = setup();
    const controller = new AbortController();
    const response = await shellFetch(`${origin}/chunks?n=2`, { signal: controller.signal });
    await response.text();
    controller.abort();
    await flush();
    expect(shell.callsOf('http.request_cancel')).toEqual([]);
  });
});
