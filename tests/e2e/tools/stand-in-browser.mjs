#!/usr/bin/env node
// A stand-in for the user's web browser in the desktop end-to-end tests. The tests register it as
// the desktop's handler for http and https links, so the program's "open in the browser" lands
// here. It behaves like a browser whose user is already signed in to the service and approves at
// once: it loads the page with `auto=1`, follows the service's redirects and finally loads the
// redirect target, which for a sign-in is the program's loopback listener.
//
//   stand-in-browser.mjs [--log FILE] URL
//
// Each step is appended to FILE as one JSON line. Authorization codes and state values never reach
// the log: their values are replaced by "[redacted]".

import { appendFileSync } from 'node:fs';

const MAX_HOPS = 10;
const SECRET_PARAMS = ['code', 'state'];

const args = process.argv.slice(2);
let logFile = null;
let target = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--log') logFile = args[++i] ?? null;
  else target = args[i];
}

function redact(url) {
  try {
    const u = new URL(url);
    for (const name of SECRET_PARAMS)
      if (u.searchParams.has(name)) u.searchParams.set(name, '[redacted]');
    return u.href;
  } catch {
    return String(url);
  }
}

function log(event, detail = {}) {
  const line = JSON.stringify({ at: new Date().toISOString(), event, ...detail });
  if (logFile) appendFileSync(logFile, line + '\n');
  else process.stderr.write(line + '\n');
}

const isLoopback = (url) => url.hostname === '127.0.0.1' || url.hostname === '[::1]';

async function browse(start) {
  let url = new URL(start);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    log('refused', { url: redact(url.href), reason: 'not a web link' });
    return 2;
  }
  // The signed-in user approves at once (the service's consent page is skipped).
  if (!isLoopback(url)) url.searchParams.set('auto', '1');
  log('open', { url: redact(url.href) });

  for (let hop = 0; hop <= MAX_HOPS; hop++) {
    let res;
    try {
      res = await fetch(url, { redirect: 'manual', headers: { Accept: 'text/html' } });
    } catch (err) {
      log('failed', {
        url: redact(url.href),
        error: String(err?.cause?.message ?? err?.message ?? err),
      });
      return 1;
    }
    const location = res.headers.get('location');
    if (res.status >= 300 && res.status <= 399 && location) {
      const next = new URL(location, url);
      log('redirect', { status: res.status, from: redact(url.href), to: redact(next.href) });
      await res.body?.cancel();
      url = next;
      continue;
    }
    const body = await res.text();
    const title = /<title>([^<]*)<\/title>/i.exec(body)?.[1] ?? null;
    log('loaded', { url: redact(url.href), status: res.status, title, loopback: isLoopback(url) });
    return res.ok ? 0 : 1;
  }
  log('failed', { url: redact(url.href), error: 'too many redirects' });
  return 1;
}

if (!target) {
  log('refused', { reason: 'no URL given' });
  process.exit(2);
}
process.exitCode = await browse(target);
