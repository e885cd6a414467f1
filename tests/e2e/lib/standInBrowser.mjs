// The desktop's default web browser for a test: tools/stand-in-browser.mjs, registered as the
// http/https handler in the test's own XDG folders, writes one JSON line per step to its log.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

const standIn = join(repoRoot, 'tests/e2e/tools/stand-in-browser.mjs');
const entryName = 'veltora-stand-in-browser.desktop';

function quoteExecArg(arg) {
  if (/["`$\\\n]/.test(arg)) throw new Error(`cannot put ${arg} into a desktop entry`);
  return `"${arg}"`;
}

// Writes the stand-in's desktop entry and makes it the handler of web links in `env`'s folders.
export function installStandInBrowser(env, logFile) {
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  const exec = [process.execPath, standIn, '--log', logFile].map(quoteExecArg).join(' ');
  writeFileSync(
    join(apps, entryName),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Veltora stand-in browser',
      `Exec=${exec} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      'Terminal=false',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    [
      '[Default Applications]',
      `x-scheme-handler/http=${entryName}`,
      `x-scheme-handler/https=${entryName}`,
      '',
    ].join('\n'),
  );
}

// The steps the stand-in logged so far, oldest first.
export function standInBrowserSteps(logFile) {
  if (!existsSync(logFile)) return [];
  return readFileSync(logFile, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}
