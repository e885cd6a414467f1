// `fetch_bytes` of 10 MiB end to end: the page invokes the command, the shell downloads from a
// local server on the development back end's origin, and the bytes arrive in the page. And the
// page's `shellFetch` of a small JSON answer from the same server, against the bare program's
// page making the same GET with `fetch()`. Run through bench/run (it provides the virtual
// display and session bus).
//
// The download allowlist is a set of byte-exact URL prefixes from the build configuration; in the
// dev profile one of them is the development back end, http://localhost:3001/. This script
// serves the body there itself, so nothing else may be listening on port 3001.
import { execFileSync } from 'node:child_process';
import { Agent, createServer, get } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { barePath, bareFigure, figure, programFigure, pssMiB, tree } from './floor.mjs';

const build = process.argv[2];
const runs = Number(process.env.BENCH_RUNS ?? 10);
const here = dirname(fileURLToPath(import.meta.url));
const config = JSON.parse(readFileSync(join(here, '..', 'config', 'veltora.json'), 'utf8'));
const backend = new URL(config.devBackend); // the dev profile's allowed prefix is `${devBackend}/`
const port = Number(backend.port);
const size = 10 << 20;
const path = '/bench/fetch-bytes-10mib';
const url = `${config.devBackend}${path}`;

const body = Buffer.alloc(size);
for (let i = 0; i < size; i++) body[i] = (i * 131 + 7) & 0xff;
const peakMiB = 50;
const peakPath = `/bench/fetch-bytes-${peakMiB}mib`;
const peakBody = Buffer.alloc(peakMiB << 20, 7);
// A small JSON answer, about the size of one page of tasks from the service.
const smallPath = '/bench/small.json';
const smallUrl = `${config.devBackend}${smallPath}`;
const smallTasks = 6;
const smallRounds = Number(process.env.BENCH_SMALL_ROUNDS ?? 3);
const smallBody = Buffer.from(
  JSON.stringify({
    tasks: Array.from({ length: smallTasks }, (_, i) => ({
      id: `task-${i}`,
      title: `Bench task ${i}: check the small JSON path`,
      status: i % 2 ? 'open' : 'done',
      dueAt: '2026-01-02T03:04:05.000Z',
      tags: ['bench', `t${i}`],
    })),
    next: null,
  }),
);

function handle(req, res) {
  if (req.method === 'GET' && req.url === smallPath) {
    res.writeHead(200, {
      'content-type': 'application/json',
      'content-length': smallBody.length,
      // The bare program's page asks from its own origin (app://localhost).
      'access-control-allow-origin': '*',
    });
    res.end(smallBody);
    return;
  }
  if (req.method === 'GET' && req.url === peakPath) {
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': peakBody.length,
    });
    res.end(peakBody);
    return;
  }
  if (req.method === 'GET' && req.url === path) {
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': size,
    });
    res.end(body);
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('not found');
}

function listen(host) {
  return new Promise((resolve, reject) => {
    const s = createServer(handle);
    s.once('error', reject);
    s.listen(port, host, () => resolve(s));
  });
}

// "localhost" may resolve to either loopback address: listen on both (on ::1 where there is one).
const servers = [];
try {
  servers.push(await listen('127.0.0.1'));
  try {
    servers.push(await listen('::1'));
  } catch (err) {
    if (err.code === 'EADDRINUSE') throw err;
    // No IPv6 loopback here: 127.0.0.1 alone serves "localhost".
  }
} catch (err) {
  for (const s of servers) s.close();
  if (err.code !== 'EADDRINUSE') throw err;
  console.error(
    `fetch_bytes benchmark: port ${port} is taken (a development back end running?). This ` +
      `benchmark serves ${backend.origin}/ itself (the dev profile's download allowlist admits ` +
      `only URLs under it); stop whatever listens on port ${port} and run it again.`,
  );
  process.exit(2);
}
const closeAll = () =>
  Promise.all(
    servers.map((s) => new Promise((resolve) => (s.closeAllConnections(), s.close(resolve)))),
  );

function webkitVersion() {
  try {
    return execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], {
      encoding: 'utf8',
    }).trim();
  } catch {
    return 'version unknown';
  }
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
const mbps = (ms) => (size / 1e6 / (ms / 1e3)).toFixed(0);

// For scale: the same download by a plain HTTP client in this script (no shell, no page).
function directGetMs() {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    get(url, (res) => {
      const parts = [];
      res.on('data', (part) => parts.push(part));
      res.on('error', reject);
      res.on('end', () => {
        const got = Buffer.concat(parts).length;
        if (res.statusCode !== 200 || got !== size)
          reject(new Error(`the reference download got ${res.statusCode}, ${got} bytes`));
        else resolve(Number(process.hrtime.bigint() - t0) / 1e6);
      });
    }).on('error', reject);
  });
}

// The download half of the floor: median ms of a direct libcurl GET of `target` (curl_get.cpp).
const curlFigure = (target, count) =>
  programFigure(join(build, 'bench', 'bench_curl_get'), [target, String(count)], {
    stderr: 'inherit',
  });

// For scale: the small GET by a plain HTTP client in this script, one kept-alive connection.
async function directSmallGetMs(requests) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const once = () =>
    new Promise((resolve, reject) => {
      get(smallUrl, { agent }, (res) => {
        const parts = [];
        res.on('data', (part) => parts.push(part));
        res.on('error', reject);
        res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString('utf8'))));
      }).on('error', reject);
    });
  try {
    await once();
    const times = [];
    for (let i = 0; i < requests; i++) {
      const t0 = process.hrtime.bigint();
      await once();
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    return median(times);
  } finally {
    agent.destroy();
  }
}

// The page's HTTP facility as the front end has it: web/src/shell/http.ts (and what it imports)
// bundled into one script, so the page runs the same `shellFetch` the views call.
async function shellFetchScript() {
  const web = join(here, '..', 'web');
  const require = createRequire(join(web, 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const bundle = await rolldown({ input: join(web, 'src', 'shell', 'http.ts'), logLevel: 'warn' });
  try {
    const { output } = await bundle.generate({ format: 'iife', name: 'shellHttp' });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}

// Median ms per request of `shellFetch(url)` + `.json()` in the program's page, timed in
// batches of ten (the page's clock is coarse), as the bare program's page times its `fetch()`.
async function programSmallGetMs(script, url, expected) {
  const r = await program.run(
    `${script}
    const [url, expected] = args;
    const once = async () => {
      const res = await shellHttp.shellFetch(url);
      if (!res.ok) throw new Error('status ' + res.status);
      const json = await res.json();
      if (!json || !Array.isArray(json.tasks) || json.tasks.length !== expected)
        throw new Error('the answer was ' + JSON.stringify(json).slice(0, 80));
      return json;
    };
    await once(); // warm-up: the shell's client and its connection
    const batch = 10;
    const times = [];
    for (let i = 0; i < 31; i++) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await once();
      times.push((performance.now() - t0) / batch);
    }
    // The first batch is dropped and the upper median taken, as the bare page does.
    const rest = times.slice(1).sort((a, b) => a - b);
    return rest[rest.length >> 1];`,
    url,
    expected,
  );
  if (r.error) throw new Error(`shellFetch from the page failed: ${r.error}`);
  return r.value;
}

// The growth of a process tree's memory (PSS, MiB) while `work` runs: the highest sample taken
// every 20 ms, less the figure just before.
async function peakGrowth(root, work) {
  const before = pssMiB(tree(root));
  let peak = before;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, pssMiB(tree(root)));
      await sleep(20);
    }
  })();
  try {
    await work();
  } finally {
    await sleep(200); // what is freed right after the answer is not the peak
    peak = Math.max(peak, pssMiB(tree(root)));
    sampling = false;
    await sampler;
  }
  return peak - before;
}

// The bare program: its page fetches the same number of bytes once from its custom scheme after
// five seconds of idling; the growth is measured from just before.
function bareGrowth() {
  return new Promise((resolve, reject) => {
    const child = spawn(barePath(build), ['--peak-mib', String(peakMiB)], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.once('error', reject);
    let finished = () => {};
    const done = new Promise((r) => (finished = r));
    child.once('exit', () => finished());
    sleep(4500)
      .then(() => peakGrowth(child.pid, () => done))
      .then((growth) => {
        if (out.trim() !== 'done') reject(new Error(`bench_bare_webkit --peak-mib printed ${out}`));
        else resolve(growth);
      }, reject);
  });
}

const data = mkdtempSync(join(tmpdir(), 'veltora-bench-'));
let program;
try {
  await directGetMs();
  const direct = [];
  for (let i = 0; i < runs; i++) direct.push(await directGetMs());

  program = await launchProgram({
    binary: join(build, 'veltora-tasks'),
    env: { XDG_DATA_HOME: join(data, 'data') },
  });
  await program.switchToLabel('main');

  // A small JSON GET: the program's page through `shellFetch`, the bare page with `fetch()`,
  // in turns so that both see the same load of the machine; the median of the rounds' medians.
  const script = await shellFetchScript();
  const smallProgram = [];
  const smallBare = [];
  for (let i = 0; i < smallRounds; i++) {
    smallProgram.push(await programSmallGetMs(script, smallUrl, smallTasks));
    smallBare.push(await bareFigure(build, ['--get-url', smallUrl]));
  }
  figure(
    `shellFetch small JSON (median per GET, ${smallRounds} rounds of 300 sequential) vs fetch() by a bare page`,
    median(smallProgram),
    median(smallBare),
    'ms',
    2,
  );
  console.log(
    `  (${smallBody.length} bytes of JSON, parsed on both sides; for scale: a plain Node HTTP GET ` +
      `of the same URL ${(await directSmallGetMs(300)).toFixed(3)} ms)`,
  );

  const r = await program.run(
    `
    const [url, size, runs] = args;
    const ipc = window.__VELTORA_IPC__;
    const get = () => ipc.invoke('fetch_bytes', { url, authorization: 'Bearer bench' });
    // The whole body, as the server sent it (checked outside the timed part).
    const delivered = (b) =>
      b instanceof ArrayBuffer && b.byteLength === size &&
      new Uint8Array(b)[size - 1] === (((size - 1) * 131 + 7) & 0xff);
    const describe = (b) => {
      let text = '';
      try { text = JSON.stringify(b) ?? ''; } catch (_) { /* not JSON */ }
      return Object.prototype.toString.call(b) + (text ? ' ' + text.slice(0, 40) : '');
    };
    const first = await get(); // warm-up: the download client and its connection
    const ok = delivered(first);
    // Where the time goes: the IPC script reads the bytes with the page's fetch(), so noting when
    // that starts splits each run into the command (download included) and the read.
    const pageFetch = window.fetch;
    let readStart = 0;
    window.fetch = function (...a) {
      readStart = performance.now();
      return pageFetch.apply(this, a);
    };
    // The page's clock is coarse (1 ms); each run takes tens of milliseconds.
    const times = [];
    const commands = [];
    try {
      for (let i = 0; i < runs; i++) {
        readStart = 0;
        const t0 = performance.now();
        const b = await get();
        const t1 = performance.now();
        times.push(t1 - t0);
        if (readStart) commands.push(readStart - t0);
        if (ok && !delivered(b)) throw new Error('run ' + i + ' answered ' + describe(b));
      }
    } finally {
      window.fetch = pageFetch;
    }
    return { ok, answer: ok ? null : describe(first), times, commands };`,
    url,
    size,
    runs,
  );
  if (r.error) throw new Error(`fetch_bytes from the page failed: ${r.error}`);
  const { ok, answer, times, commands } = r.value;
  const med = median(times);
  const directMed = median(direct);
  const spread = `min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms, ${runs} runs`;
  const scale = `for scale: a plain Node HTTP GET of the same URL ${directMed.toFixed(1)} ms, ${mbps(directMed)} MB/s`;
  if (ok) {
    // The floor: the bare two-view program's page fetches the same number of bytes from its own
    // custom scheme (no network, no command), plus a direct libcurl download of the same URL.
    const schemeMs = await bareFigure(build, ['--fetch-mib', String(size >> 20)]);
    const curlMs = await curlFigure(url, runs);
    figure(
      'fetch_bytes 10 MiB into the page vs a custom-scheme fetch plus a libcurl download of 10 MiB',
      med,
      schemeMs + curlMs,
      'ms',
      1.2,
    );
    console.log(
      `  (floor: the bare page's custom-scheme fetch ${schemeMs.toFixed(1)} ms, a direct libcurl ` +
        `download ${curlMs.toFixed(1)} ms)`,
    );
    console.log(
      `fetch_bytes 10 MiB into the page: median ${med.toFixed(1)} ms (${mbps(med)} MB/s), ${spread} (${scale})`,
    );
    if (commands.length === times.length) {
      const command = median(commands);
      console.log(
        `  where it goes (medians): the command until the page starts reading ${command.toFixed(1)} ms ` +
          `(the download ${curlMs.toFixed(1)} ms of it when direct), reading the bytes from the ` +
          `local scheme ${median(times.map((t, i) => t - commands[i])).toFixed(1)} ms ` +
          `(the bare page ${schemeMs.toFixed(1)} ms)`,
      );
    }
    // Peak memory: one download of 50 MiB kept by the page, against the bare program's growth for
    // the same custom-scheme fetch.
    await program.run('window.__kept = null;');
    await sleep(2000);
    const peakUrl = `${config.devBackend}${peakPath}`;
    const growth = await peakGrowth(program.pid, async () => {
      const got = await program.run(
        `window.__kept = await window.__VELTORA_IPC__.invoke('fetch_bytes',
           { url: args[0], authorization: 'Bearer bench' });
         return window.__kept.byteLength;`,
        peakUrl,
      );
      if (got.value !== peakMiB << 20)
        throw new Error(`the 50 MiB download got ${JSON.stringify(got)}`);
    });
    const bareGrew = await bareGrowth();
    figure(
      `peak memory growth for a ${peakMiB} MiB fetch_bytes vs the bare program's custom-scheme fetch`,
      growth,
      bareGrew,
      'MiB',
      1.2,
    );
    console.log(
      `  (the program grew ${(growth / peakMiB).toFixed(1)}x the payload, the bare program ${(bareGrew / peakMiB).toFixed(1)}x)`,
    );
  } else {
    console.log(
      `fetch_bytes 10 MiB into the page: NOT MEASURED: the page received ${answer} instead of ` +
        `${size} bytes (WebKitGTK ${webkitVersion()}): the bytes do not reach the page.`,
    );
    console.log(
      `  time until the command answered (the shell's download, without the bytes): median ` +
        `${med.toFixed(1)} ms, ${spread} (${scale})`,
    );
    process.exitCode = 3;
  }
} finally {
  if (program) await program.quit();
  await closeAll();
  rmSync(data, { recursive: true, force: true });
}
