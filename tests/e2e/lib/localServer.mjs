// A test file's own HTTP server on the development back end's port: the dev build's download
// allowlist and HTTP scopes admit that origin (http://localhost:3001) and no other. Started before
// the file's tests and closed after them, with every connection still open. When the port is taken
// (the back end itself runs there, say) `skip` says so and each test skips with it:
//
//   const local = useLocalServer((req, res) => res.writeHead(404).end());
//   test('…', async (t) => {
//     if (local.skip) return t.skip(local.skip);
//     …
//   });
import { after, before } from 'node:test';
import { createServer } from 'node:http';

export const LOCAL_PORT = 3001;

export function useLocalServer(handler) {
  const local = { server: null, skip: '' };
  before(async () => {
    const server = createServer(handler);
    await new Promise((resolve) => {
      server.once('error', (err) => {
        local.skip = `port ${LOCAL_PORT} is taken (${err.code})`;
        resolve();
      });
      server.listen(LOCAL_PORT, 'localhost', () => {
        local.server = server;
        resolve();
      });
    });
  });
  after(() => {
    // Requests a test left hanging would otherwise keep close() waiting.
    local.server?.closeAllConnections();
    local.server?.close();
  });
  return local;
}
