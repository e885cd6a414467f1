// A real HTTP server for the unit tests of the page's HTTP code, which reach it through the fake
// shell exactly as the program reaches the service through the shell. Tests read its origin with
// `inject('httpTestOrigin')`.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type {} from 'vitest';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    httpTestOrigin: string;
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function readBody(req: IncomingMessage): Promise<Buffer> {
  const parts: Buffer[] = [];
  for await (const part of req) parts.push(part as Buffer);
  return Buffer.concat(parts);
}

async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? '/', 'http://test.invalid');
  const query = url.searchParams;
  switch (url.pathname) {
    case '/echo': {
      // What arrived, as JSON: method, path with query, headers and the body.
      const body = await readBody(req);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          method: req.method,
          path: req.url,
          headers: req.headers,
          bodyBase64: body.toString('base64'),
        }),
      );
      return;
    }
    case '/status': {
      const code = Number(query.get('code') ?? 200);
      res.writeHead(code, query.get('text') ?? undefined, {
        'content-type': 'text/plain; charset=utf-8',
      });
      res.end(code === 204 || code === 304 ? undefined : (query.get('body') ?? `status ${code}`));
      return;
    }
    case '/headers':
      res.setHeader('x-one', 'first');
      res.setHeader('set-cookie', ['a=1', 'b=2']);
      res.setHeader('content-type', 'application/json');
      res.writeHead(201, 'Made');
      res.end('{"made":true}');
      return;
    case '/bytes': {
      const bytes = Buffer.alloc(256);
      for (let i = 0; i < 256; i++) bytes[i] = i;
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(bytes);
      return;
    }
    case '/chunks': {
      // A streamed body in several writes, each a line "chunk <n>".
      const count = Number(query.get('n') ?? 3);
      res.writeHead(200, { 'content-type': 'text/plain' });
      for (let i = 0; i < count; i++) {
        res.write(`chunk ${i}\n`);
        await sleep(5);
      }
      res.end();
      return;
    }
    case '/slow-head':
      await sleep(Number(query.get('ms') ?? 5000));
      if (!res.destroyed) res.end('late');
      return;
    case '/slow-body':
      // The head at once, the body never finishes until the client goes away.
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.write('first part');
      await new Promise((resolve) => res.on('close', resolve));
      return;
    case '/redirect':
      res.writeHead(302, { location: '/echo?from=redirect' });
      res.end();
      return;
    case '/not-json':
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{not json');
      return;
    default:
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = createServer((req, res) => {
    handle(req, res).catch(() => res.destroy());
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  project.provide('httpTestOrigin', `http://127.0.0.1:${port}`);
  return async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  };
}
