#!/usr/bin/env node
// Converts the ranked word lists and keyboard graphs of the npm package
// zxcvbn 4.4.2 into the plain data files under core/data/zxcvbn/, and writes
// the lower-case mapping of this Node.js (String.prototype.toLowerCase) as
// core/data/zxcvbn/lowercase.txt.
//
//   node tools/zxcvbn-data/convert.js [path of the installed package]
//
// The package is looked up in core/tests/zxcvbn-reference/node_modules when
// no path is given (run ./dev test or npm ci there first).
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');
const pkg = process.argv[2] || path.join(root, 'core/tests/zxcvbn-reference/node_modules/zxcvbn');
const version = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
if (version !== '4.4.2') throw new Error(`expected zxcvbn 4.4.2, found ${version}`);
const out = path.join(root, 'core/data/zxcvbn');
fs.mkdirSync(out, {recursive: true});

// Word lists: one word a line, most frequent first (rank = line number).
const lists = require(path.join(pkg, 'lib/frequency_lists.js'));
const order = [];
for (const name of Object.keys(lists)) {
  const words = lists[name];
  for (const w of words) {
    if (/[\n\r]/.test(w) || w.length === 0) throw new Error(`unusable word in ${name}`);
  }
  fs.writeFileSync(path.join(out, `${name}.txt`), words.join('\n') + '\n');
  order.push(name);
}

// Keyboard graphs: one key a line, then its neighbour slots, tab-separated;
// an empty slot is a missing neighbour. Slot order is the direction.
const graphs = require(path.join(pkg, 'lib/adjacency_graphs.js'));
for (const name of Object.keys(graphs)) {
  const lines = [];
  for (const [key, slots] of Object.entries(graphs[name])) {
    const cells = slots.map((s) => (s === null ? '' : s));
    if ([key, ...cells].some((c) => /[\t\n]/.test(c))) throw new Error(`unusable key in ${name}`);
    lines.push([key, ...cells].join('\t'));
  }
  fs.writeFileSync(path.join(out, `${name}.txt`), lines.join('\n') + '\n');
  order.push(name);
}

// Lower-case mapping by code point, as "from to" in hexadecimal, where the
// lower-case form of a single code point is a different text. Several code
// points of the target are separated by commas.
const lower = [];
for (let cp = 0; cp <= 0x10ffff; ++cp) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  const s = String.fromCodePoint(cp);
  const l = s.toLowerCase();
  if (l !== s) lower.push(`${cp.toString(16)} ${[...l].map((c) => c.codePointAt(0).toString(16)).join(',')}`);
}
fs.writeFileSync(path.join(out, 'lowercase.txt'), lower.join('\n') + '\n');
console.log(`wrote ${order.join(', ')} and lowercase (${lower.length} code points, Node ${process.version}) to ${out}`);
