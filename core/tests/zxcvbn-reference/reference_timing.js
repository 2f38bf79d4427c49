#!/usr/bin/env node
// Times the reference zxcvbn 4.4.2 on the texts given on standard input as
// lines "name<TAB>hex of the UTF-8 text". Each text runs in a child process
// that is stopped after LIMIT_MS; the first call (loading the lists) is not
// counted.
'use strict';
const { spawnSync } = require('child_process');
const LIMIT_MS = 20000;

if (process.argv[2] === '--one') {
  const zxcvbn = require('zxcvbn');
  const text = Buffer.from(process.argv[3], 'hex').toString('utf8');
  zxcvbn('x');
  let runs = 0;
  const started = process.hrtime.bigint();
  let elapsed = 0;
  do {
    zxcvbn(text);
    ++runs;
    elapsed = Number(process.hrtime.bigint() - started) / 1e6;
  } while (elapsed < 300 && runs < 1000);
  console.log((elapsed / runs).toFixed(3));
  process.exit(0);
}

const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
for (const line of lines) {
  const [name, hex] = line.split('\t');
  const run = spawnSync(process.execPath, [__filename, '--one', hex], { timeout: LIMIT_MS, cwd: __dirname });
  const ms = run.status === 0 ? `${run.stdout.toString().trim()} ms` : `over ${LIMIT_MS / 1000} s (stopped)`;
  console.log(`reference/${name.padEnd(22)} ${ms}`);
}
