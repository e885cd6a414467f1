// Adds up the results of every test runner and prints one line: "N passed, N failed".
// Arguments: result files; the kind is told by the name (.xml CTest JUnit, vitest.json,
// playwright.json, .tap node:test, .summary a script's own closing "N passed, N failed" line).
import { readFileSync, existsSync } from 'node:fs';

let passed = 0;
let failed = 0;
const missing = [];
for (const file of process.argv.slice(2)) {
  if (!existsSync(file)) {
    missing.push(file);
    continue;
  }
  const text = readFileSync(file, 'utf8');
  if (file.endsWith('.xml')) {
    for (const m of text.matchAll(/<testsuite\b[^>]*>/g)) {
      const attr = (name) => Number((m[0].match(new RegExp(`\\b${name}="(\\d+)"`)) || [0, 0])[1]);
      const f = attr('failures') + attr('errors');
      passed += attr('tests') - f - attr('skipped') - attr('disabled');
      failed += f;
    }
  } else if (file.endsWith('vitest.json')) {
    const r = JSON.parse(text);
    passed += r.numPassedTests ?? 0;
    failed += (r.numFailedTests ?? 0) + (r.numFailedTestSuites ? 0 : 0);
    if ((r.numFailedTestSuites ?? 0) > 0 && (r.numFailedTests ?? 0) === 0) failed += r.numFailedTestSuites;
  } else if (file.endsWith('playwright.json')) {
    const s = JSON.parse(text).stats ?? {};
    passed += (s.expected ?? 0) + (s.flaky ?? 0);
    failed += s.unexpected ?? 0;
  } else if (file.endsWith('.summary')) {
    const m = [...text.matchAll(/(\d+) passed, (\d+) failed\s*$/gm)].pop();
    if (m) {
      passed += Number(m[1]);
      failed += Number(m[2]);
    } else {
      failed += 1;
      console.error(`[test] no closing count in ${file}`);
    }
  } else if (file.endsWith('.tap')) {
    const num = (name) => Number((text.match(new RegExp(`^# ${name} (\\d+)$`, 'm')) || [0, 0])[1]);
    passed += num('pass');
    failed += num('fail') + num('cancelled');
  }
}
// A runner that produced no results at all failed to run.
failed += missing.length;
for (const m of missing) console.error(`[test] no results from ${m}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
