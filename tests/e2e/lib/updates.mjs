// What the self-update tests need around the real program: a throwaway CA and a loopback HTTPS
// server certified by it, a throwaway minisign key pair and its signatures (the `openssl` and
// `minisign` commands), and a WebDriver session attached again to a program that restarted
// itself in place.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:https';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, Program } from './webdriver.mjs';
import { eventually, sleep } from './harness.mjs';

function run(cmd, args, cwd) {
  try {
    return execFileSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
  } catch (err) {
    throw new Error(`${cmd} ${args.join(' ')} failed:\n${err.stdout ?? ''}${err.stderr ?? ''}`);
  }
}

// A CA and a server certificate it signed for 127.0.0.1, valid for two days.
export function makeTestCa(dir) {
  mkdirSync(dir, { recursive: true });
  const openssl = (args, ...more) => run('openssl', [...args.split(' '), ...more], dir);
  const ec = '-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';
  openssl(
    `req -x509 ${ec} -keyout ca.key -out ca.pem -days 2`,
    '-subj',
    '/CN=Veltora Update CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign',
  );
  openssl(`req ${ec} -keyout server.key -out server.csr -subj /CN=127.0.0.1`);
  writeFileSync(
    join(dir, 'server.ext'),
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n',
  );
  openssl(
    'x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 ' +
      '-extfile server.ext',
  );
  return {
    caFile: join(dir, 'ca.pem'),
    cert: join(dir, 'server.pem'),
    key: join(dir, 'server.key'),
  };
}

// A minisign key pair without a password. `settingsValue` is the form the updater settings carry:
// standard base64 of the whole public-key file.
export function makeMinisignKey(dir) {
  mkdirSync(dir, { recursive: true });
  const publicFile = join(dir, 'update.pub');
  const secretFile = join(dir, 'update.key');
  run('minisign', ['-G', '-W', '-f', '-p', publicFile, '-s', secretFile], dir);
  return {
    publicFile,
    secretFile,
    settingsValue: readFileSync(publicFile).toString('base64'),
  };
}

// The text of `file`'s minisign signature made with `key`.
export function minisignSign(key, file, trustedComment) {
  const sig = `${file}.minisig`;
  run('minisign', ['-S', '-s', key.secretFile, '-m', file, '-x', sig, '-t', trustedComment]);
  return readFileSync(sig, 'utf8');
}

// The manifest's platform key of the program on this machine.
export function platformKey() {
  const arch = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686' }[process.arch] ?? 'unknown';
  return `linux-${arch}`;
}

// Serves `files` (path → {body: Buffer|string, type}) over HTTPS on 127.0.0.1. A body is sent in
// `chunks` pieces with `pause` ms between them, so a download lasts long enough to be watched.
// `requests` lists the paths asked for, in order.
export async function startUpdateServer({ cert, key }, { chunks = 1, pause = 0 } = {}) {
  const files = new Map();
  const requests = [];
  const sockets = new Set();
  const server = createServer(
    { cert: readFileSync(cert), key: readFileSync(key) },
    async (req, res) => {
      const path = new URL(req.url, 'https://127.0.0.1').pathname;
      requests.push(path);
      const file = files.get(path);
      if (!file) {
        res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
        return;
      }
      const body = Buffer.from(file.body);
      res.writeHead(200, { 'content-type': file.type, 'content-length': body.length });
      const size = Math.ceil(body.length / chunks);
      for (let at = 0; at < body.length && !res.destroyed; at += size) {
        res.write(body.subarray(at, at + size));
        if (pause > 0) await sleep(pause);
      }
      res.end();
    },
  );
  server.on('connection', (s) => {
    sockets.add(s);
    s.once('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    put(path, body, type = 'application/octet-stream') {
      files.set(path, { body, type });
    },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The value of `name` in the environment of process `pid`.
export function environmentOf(pid, name) {
  const entries = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  const entry = entries.find((e) => e.startsWith(`${name}=`));
  return entry?.slice(name.length + 1);
}

async function portAnswers(port) {
  const { connect } = await import('node:net');
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// A new WebDriver session on `p`'s program after it replaced itself with a fresh start (same
// process, same arguments and environment, so its automation endpoint is on the same port).
// Quitting the answer ends the program too.
export async function reattach(p) {
  const target = environmentOf(p.pid, 'WEBKIT_INSPECTOR_SERVER');
  if (!target) throw new Error('the program has no automation endpoint');
  const inspectorPort = Number(target.split(':').pop());
  await eventually(() => portAnswers(inspectorPort), {
    timeout: 30000,
    what: 'the restarted program’s automation endpoint',
  });
  const port = await freePort();
  const driver = spawn(
    'WebKitWebDriver',
    [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`],
    {
      stdio: ['ignore', 'ignore', 'pipe'],
    },
  );
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  try {
    const session = await eventually(
      async () => {
        const res = await fetch(`${base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            capabilities: {
              alwaysMatch: {
                'webkitgtk:browserOptions': {
                  targetAddress: '127.0.0.1',
                  targetPort: inspectorPort,
                },
              },
            },
          }),
        });
        if (!res.ok) throw new Error(`${res.status} ${await res.text()}`);
        return (await res.json()).value;
      },
      { timeout: 30000, what: 'a WebDriver session on the restarted program' },
    );
    return new Program(base, session.sessionId, driver, p.program, p.exited, p.log);
  } catch (err) {
    driver.kill('SIGKILL');
    throw new Error(`${err.message}\n${driverLog}\n${p.log()}`);
  }
}
