#!/usr/bin/env node
// Signs a release build and writes the update manifest that installed copies check.
//
//   node tools/release/publish.mjs --artifact build/release/veltora-tasks \
//     --url https://downloads.veltora.example/desktop/linux/veltora-tasks-0.3.32-x86_64 \
//     --secret-key ~/.veltora/update.key [--notes notes.md] [--out dist/linux]
//   node tools/release/publish.mjs pubkey-setting update.pub
//
// See README.md next to this file. Needs only Node and the `minisign` command.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const config = JSON.parse(readFileSync(join(root, 'config/veltora.json'), 'utf8'));

function fail(message) {
  console.error(`[release] ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 1) {
    const name = argv[i];
    if (!name.startsWith('--')) fail(`unexpected argument ${name}`);
    const value = argv[i + 1];
    if (value === undefined || value.startsWith('--')) fail(`${name} needs a value`);
    args[name.slice(2)] = value;
    i += 1;
  }
  return args;
}

// The key line of a minisign public-key file, and its id as 16 zero-padded hex digits.
function readPublicKey(text) {
  const lines = text.split(/\r?\n/);
  if (!lines[0]?.startsWith('untrusted comment: ') || !lines[1]) fail('not a minisign public key');
  const raw = Buffer.from(lines[1], 'base64');
  if (raw.length !== 42 || raw.subarray(0, 2).toString() !== 'Ed') fail('not an Ed25519 key');
  const id = Buffer.from(raw.subarray(2, 10)).reverse().toString('hex').toUpperCase();
  return { keyLine: lines[1], id };
}

// The form the updater settings carry: base64 of the 114-byte public-key file.
function pubkeySetting(file) {
  const { keyLine, id } = readPublicKey(readFileSync(file, 'utf8'));
  return Buffer.from(`untrusted comment: minisign public key: ${id}\n${keyLine}\n`).toString(
    'base64',
  );
}

const semver =
  /^v?(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$/;

function publish(args) {
  for (const required of ['artifact', 'url', 'secret-key']) {
    if (!args[required]) fail(`--${required} is required`);
  }
  // The manifest must announce the version the artifact reports about itself, or installed
  // copies would be offered the same update again and again.
  const version = args.version ?? config.product.version;
  if (version !== config.product.version) {
    fail(`--version ${version} differs from config/veltora.json (${config.product.version})`);
  }
  if (!semver.test(version)) fail(`${version} is not a semantic version`);
  const url = new URL(args.url);
  if (url.protocol !== 'https:') fail('--url must be an HTTPS address');
  const target = args.target ?? 'linux-x86_64';
  const out = resolve(args.out ?? 'dist/linux');
  const name = basename(url.pathname);
  if (!name) fail('--url must name the file');

  // Installed copies put the file in place of their executable as it is: no archives.
  const head = readFileSync(resolve(args.artifact)).subarray(0, 4);
  if (!head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]))) fail('--artifact is not an executable');

  mkdirSync(out, { recursive: true });
  const artifact = join(out, name);
  copyFileSync(resolve(args.artifact), artifact);
  chmodSync(artifact, 0o755);
  const signatureFile = `${artifact}.minisig`;
  // Prehashed ("ED") signatures; minisign asks for the key's password on the terminal.
  execFileSync(
    'minisign',
    ['-S', '-s', resolve(args['secret-key']), '-m', artifact, '-x', signatureFile, '-t',
      `veltora-tasks ${version} ${target} ${name}`],
    { stdio: 'inherit' },
  );

  // Check against the key the program was built with, not against whatever key signed.
  const configured = args['public-key']
    ? readPublicKey(readFileSync(args['public-key'], 'utf8'))
    : readPublicKey(Buffer.from(config.plugins.updater.pubkey, 'base64').toString('utf8'));
  try {
    execFileSync('minisign', ['-V', '-q', '-P', configured.keyLine, '-m', artifact, '-x',
      signatureFile], { stdio: 'inherit' });
  } catch {
    fail(`the signature does not verify with the configured key ${configured.id}`);
  }

  const manifest = {
    version,
    notes: args.notes ? readFileSync(args.notes, 'utf8').trim() : '',
    pub_date: args['pub-date'] ?? new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
    platforms: {
      [target]: { url: url.href, signature: readFileSync(signatureFile, 'utf8') },
    },
  };
  const manifestFile = join(out, 'latest.json');
  writeFileSync(manifestFile, `${JSON.stringify(manifest, null, 2)}\n`);

  console.log(`[release] signed ${artifact} with key ${configured.id}`);
  console.log(`[release] upload, in this order:`);
  console.log(`  1. ${artifact} -> ${url.href}`);
  console.log(`  2. ${manifestFile} -> ${config.plugins.updater.endpoints[0]}`);
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'pubkey-setting') {
  if (!rest[0]) fail('usage: publish.mjs pubkey-setting <minisign.pub>');
  console.log(pubkeySetting(rest[0]));
} else if (command === undefined || command === '--help') {
  console.log(readFileSync(fileURLToPath(import.meta.url), 'utf8').split('\n').slice(1, 9)
    .map((l) => l.replace(/^\/\/ ?/, '')).join('\n'));
} else {
  publish(parseArgs(process.argv.slice(2)));
}
