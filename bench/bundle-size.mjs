// The size of the front end's main script (the one the page loads) in a built web dist, raw and
// Brotli-compressed at the highest quality, against the budget.
//   node bench/bundle-size.mjs <web dist folder>
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = process.argv[2];
if (!dist) throw new Error('usage: node bench/bundle-size.mjs <web dist folder>');
const budgetRaw = 400 * 1024;
const budgetBrotli = 110 * 1024;

// The module script of index.html; failing that, the largest script of the dist.
function mainScript() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  for (const tag of html.match(/<script\b[^>]*>/g) ?? []) {
    const src = /\bsrc="([^"]+)"/.exec(tag)?.[1];
    if (src && /\btype="module"/.test(tag) && !/^[a-z]+:/i.test(src)) return resolve(dist, src);
  }
  const scripts = readdirSync(join(dist, 'assets'))
    .filter((f) => f.endsWith('.js'))
    .map((f) => join(dist, 'assets', f));
  if (!scripts.length) throw new Error(`no script in ${dist}`);
  return scripts.reduce((a, b) => (readFileSync(a).length >= readFileSync(b).length ? a : b));
}

const file = mainScript();
const bytes = readFileSync(file);
const brotli = brotliCompressSync(bytes, {
  params: {
    [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
    [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
  },
}).length;
const kb = (n) => (n / 1024).toFixed(1);
console.log(
  `main script (${relative(dist, file)}): ${kb(bytes.length)} KB raw (budget <= ${kb(budgetRaw)} KB), ` +
    `${kb(brotli)} KB Brotli, quality 11 (budget <= ${kb(budgetBrotli)} KB)`,
);
