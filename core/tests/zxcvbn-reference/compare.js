#!/usr/bin/env node
// Scores a seeded, generated corpus with the reference zxcvbn 4.4.2 and with
// our estimator (the scoring program named on the command line) and requires
// the same score for every candidate, and the same number of guesses up to
// rounding. A difference listed in `accepted` is reported but allowed.
//
// Long texts, of 257 to 400 UTF-16 units, show that a text is examined whole
// past where it used to be cut: the reference's own time grows with the cube
// of the length (with the number of l33t substitutions it tries, and for a
// keyboard walk with the number of turns too), so the texts stop there.
//
//   node compare.js path/to/zxcvbn_score [--count N] [--long-count N] [--seed S] [--verbose]
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const zxcvbn = require('zxcvbn');

const args = process.argv.slice(2);
const scorer = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const perCategory = option('--count', 120);
const perLongKind = option('--long-count', 2);
const seed = option('--seed', 20261216);
const verbose = args.includes('--verbose');
if (!scorer) {
  console.error('usage: node compare.js path/to/zxcvbn_score [--count N] [--seed S] [--verbose]');
  process.exit(2);
}

// Candidates on which the two may differ, with the reason. The generated
// categories all agree; these are fixed candidates that show each known
// difference.
const accepted = new Map([
  // The reference looks words up with JavaScript's `in`, which also finds
  // the properties every object inherits: "constructor" is then a word of
  // every list whose rank is a function, and its guesses become NaN. We look
  // the word up in the lists only.
  ['constructor', 'inherited object property taken for a word by the reference'],
  ['Constructor1', 'inherited object property taken for a word by the reference'],
  // toLowerCase turns a final capital sigma into the final form ς; we fold
  // every Σ to σ. Only Greek words among the user's words are affected.
  ['ΣΟΣ123', 'final-sigma rule of toLowerCase not reproduced'],
]);

// --- a small seeded generator (mulberry32), so every run sees the same corpus
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;
const pad2 = (n) => String(n).padStart(2, '0');

// --- word material from our own data files
const dataDir = path.resolve(__dirname, '../../data/zxcvbn');
const list = (name, limit) =>
  fs.readFileSync(path.join(dataDir, `${name}.txt`), 'utf8').split('\n').filter(Boolean).slice(0, limit);
const passwords = list('passwords', 5000);
const english = list('english_wikipedia', 8000);
const tv = list('us_tv_and_film', 8000);
const females = list('female_names', 2000);
const males = list('male_names', 900);
const surnames = list('surnames', 4000);
const anyWord = () => pick(pick([passwords, english, tv, females, males, surnames]));
const graph = (name) => {
  const g = {};
  for (const line of fs.readFileSync(path.join(dataDir, `${name}.txt`), 'utf8').split('\n')) {
    if (!line) continue;
    const [key, ...slots] = line.split('\t');
    g[key] = slots;
  }
  return g;
};
const graphs = ['qwerty', 'dvorak', 'keypad', 'mac_keypad'].map(graph);

const cyrillicWords = [
  'пароль', 'москва', 'привет', 'любовь', 'солнце', 'котик', 'наташа', 'россия', 'машина', 'дракон',
  'зайка', 'алексей', 'мамочка', 'футбол', 'ярослав', 'секрет', 'елена', 'иванов', 'спартак', 'весна',
  'ромашка', 'золото', 'девочка', 'собака', 'кошка', 'счастье', 'танцы', 'мечта', 'родина', 'ёжик',
];
const cyrLower = 'абвгдеёжзийклмнопрстуфхцчшщъыьэюя';
const cyrUpper = cyrLower.toUpperCase();

const classes = {
  lower: 'abcdefghijklmnopqrstuvwxyz',
  upper: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
  digits: '0123456789',
  symbols: '!@#$%^&*()-_=+[]{};:\'",.<>/?\\|`~',
};
const mixed = classes.lower + classes.upper + classes.digits + classes.symbols;
const randomFrom = (alphabet, n) => Array.from({ length: n }, () => pick([...alphabet])).join('');

const leet = { a: ['4', '@'], b: ['8'], c: ['(', '{', '[', '<'], e: ['3'], g: ['6', '9'], i: ['1', '!', '|'],
  l: ['1', '|', '7'], o: ['0'], s: ['$', '5'], t: ['+', '7'], x: ['%'], z: ['2'] };
const toLeet = (word, p) => [...word].map((c) => (leet[c] && chance(p) ? pick(leet[c]) : c)).join('');
const capitalise = (w) => w.charAt(0).toUpperCase() + w.slice(1);
const randomCaps = (w) => [...w].map((c) => (chance(0.3) ? c.toUpperCase() : c)).join('');
const recase = (w) => pick([(x) => x, capitalise, (x) => x.toUpperCase(), randomCaps,
  (x) => x.slice(0, -1) + x.slice(-1).toUpperCase()])(w);

// A walk on graph g; a letters-only walk (for long texts) keeps to the letter
// keys, whose l33t-free text the reference rates quickly.
function walk(g, length, turnChance = 0.3, lettersOnly = false) {
  const keys = Object.keys(g).filter((key) => !lettersOnly || /[a-z]/.test(key));
  let at = pick(keys);
  let out = at;
  let direction = int(0, g[at].length - 1);
  while (out.length < length) {
    if (chance(turnChance)) direction = int(0, g[at].length - 1);
    const next = g[at][direction];
    if (!next || (lettersOnly && !/[a-z]/.test(next[0]))) {
      direction = int(0, g[at].length - 1);
      continue;
    }
    const ch = next.length > 1 && chance(0.2) ? next[1] : next[0];
    out += ch;
    at = next[0];
  }
  return out;
}

function date() {
  const y = int(1930, 2030);
  const m = int(1, 12);
  const d = int(1, 28);
  const sep = pick(['', '', '-', '/', '.', ' ', '_', '\\']);
  const yy = chance(0.4) ? pad2(y % 100) : String(y);
  const dd = chance(0.5) ? pad2(d) : String(d);
  const mm = chance(0.5) ? pad2(m) : String(m);
  return pick([[dd, mm, yy], [mm, dd, yy], [yy, mm, dd]]).join(sep);
}

function sequence() {
  const alphabet = pick([classes.lower, classes.upper, classes.digits, cyrLower, 'αβγδεζηθικλμνξοπρστυφχψω']);
  const step = pick([1, 1, 1, 2, 3, -1, -1, -2, 5]);
  const length = int(3, 12);
  let at = int(0, alphabet.length - 1);
  let out = '';
  for (let k = 0; k < length; ++k) {
    out += String.fromCharCode(alphabet.charCodeAt(0) + ((at % alphabet.length) + alphabet.length) % alphabet.length);
    at += step;
  }
  return out;
}

const categories = {
  words: () => anyWord(),
  names: () => pick(pick([females, males, surnames])),
  wordsWithDigits: () => anyWord() + pick([String(int(0, 99)), String(int(1950, 2025)), '123', '1', '007', String(int(0, 9999))]),
  yearsAndWords: () => pick([String(int(1900, 2030)) + anyWord(), anyWord() + '_' + int(1960, 2020)]),
  capitals: () => recase(anyWord()) + (chance(0.3) ? String(int(0, 99)) : ''),
  l33t: () => recase(toLeet(pick(pick([passwords, english, tv])), pick([0.3, 0.6, 1]))) + (chance(0.3) ? String(int(0, 99)) : ''),
  keyboardWalks: () => walk(pick(graphs), int(3, 16)) + (chance(0.2) ? walk(pick(graphs), int(3, 8)) : ''),
  repeats: () => pick([
    () => pick([...mixed]).repeat(int(2, 20)),
    () => randomFrom(classes.lower, int(2, 4)).repeat(int(2, 6)),
    () => anyWord().repeat(int(2, 3)),
    () => anyWord() + pick([...'!1a']).repeat(int(3, 8)),
    () => pick(cyrillicWords).repeat(2),
  ])(),
  sequences: () => (chance(0.3) ? anyWord() : '') + sequence() + (chance(0.3) ? sequence() : ''),
  dates: () => (chance(0.3) ? anyWord() : '') + date() + (chance(0.2) ? '!' : ''),
  digitRuns: () => pick([
    () => randomFrom(classes.digits, int(20, 60)),
    () => Array.from({ length: int(2, 6) }, () => date()).join(pick(['', '', '-', ' '])),
    () => String(int(1950, 2025)).repeat(int(2, 8)),
  ])(),
  randomLower: () => randomFrom(classes.lower, int(4, 20)),
  randomUpper: () => randomFrom(classes.upper, int(4, 20)),
  randomDigits: () => randomFrom(classes.digits, int(4, 20)),
  randomSymbols: () => randomFrom(classes.symbols, int(4, 16)),
  randomMixed: () => randomFrom(mixed, int(4, 24)),
  passphrases: () => Array.from({ length: int(2, 5) }, () => pick(pick([english, tv])))
    .join(pick(['', ' ', '-', '.', '_'])),
  cyrillicWords: () => recase(pick(cyrillicWords)) + pick(['', '', String(int(0, 99)), String(int(1960, 2020)), '!']),
  cyrillicRandom: () => randomFrom(pick([cyrLower, cyrLower + cyrUpper, cyrLower + classes.digits]), int(4, 20)),
  cyrillicPhrases: () => Array.from({ length: int(2, 4) }, () => pick(cyrillicWords)).join(pick(['', ' ', '-'])),
  withSpaces: () => pick([
    () => ' '.repeat(int(1, 3)) + anyWord() + ' '.repeat(int(0, 2)),
    () => anyWord() + ' ' + anyWord(),
    () => randomFrom(classes.lower + '   ', int(6, 20)),
  ])(),
  whitespace: () => randomFrom(' \t\n\r\u00a0\u3000', int(1, 12)),
  userWords: () => {
    const login = pick(pick([surnames, males, females])) + pick(['', '', String(int(1, 99)), '.' + pick(surnames)]);
    const password = pick([
      () => login + int(0, 9999),
      () => capitalise(login) + '!' + int(10, 99),
      () => anyWord() + login,
      () => login.split('').reverse().join('') + int(0, 99),
      () => toLeet(login, 0.7),
      () => anyWord() + anyWord(),
    ])();
    return [password, chance(0.5) ? [login] : [login, pick(['ivanov', 'admin', 'yarvo', 'ольга'])]];
  },
  long: () => pick([
    () => randomFrom(mixed, int(30, 64)),
    () => Array.from({ length: int(6, 12) }, () => anyWord()).join(' '),
    () => randomFrom(cyrLower + ' ', int(40, 100)),
    () => pick([...mixed]).repeat(int(50, 120)),
    () => toLeet(Array.from({ length: 4 }, () => anyWord()).join(''), 0.3),
  ])(),
  fixed: null,
};

// Hand-picked candidates around the edges of the policy and the matchers.
const fixed = [
  'пароль', 'москва', 'пароль1', 'Пароль', 'ПАРОЛЬ', 'привет123', 'йцукен', 'qwerty', 'P@ssw0rd', 'p@ssw0rd!',
  'correcthorsebatterystaple', 'Tr0ub4dour&3', 'zxcvbnm', '1qaz2wsx', 'aaaaaa', 'abcabcabc', '123456789',
  '9876543210', 'acegikmoq', '1991-12-25', '25.12.1991', '12/25/91', '19911225', '251291', '2010', '1900',
  '  ab  ', ' \t\n', '\u00a0\u00a0', 'a', 'ab', 'Ab', 'aB', 'AB', '1|1|1|1|', 'l1l1l1', '(((((', '<3<3<3',
  'p4@ss', '4@4@4@', 'i|l|i|l', '7777', '+7+7', 'ßtraße', 'İstanbul', 'ΣΊΣΥΦΟΣ', 'ǅungla', '😀😀😀😀', 'a😀b😀c',
  'a\nb\na\nb', 'aa\naa\naa', '\r\n\r\n\r\n', 'Иван Иванов', 'МоскваМосква', 'абвгдеж', 'zyxwvu',
];

const corpus = [];
for (const [name, make] of Object.entries(categories)) {
  if (!make) continue;
  for (let k = 0; k < perCategory; ++k) {
    const made = make();
    const [password, inputs] = Array.isArray(made) ? made : [made, []];
    corpus.push({ category: name, password, inputs });
  }
}
for (const password of fixed) corpus.push({ category: 'fixed', password, inputs: [] });
corpus.push({ category: 'fixed', password: 'ivanov2024!', inputs: ['ivanov'] });
corpus.push({ category: 'fixed', password: 'ivanov2024!', inputs: [] });
corpus.push({ category: 'fixed', password: 'ОльгаПетрова77', inputs: ['ольгапетрова'] });
corpus.push({ category: 'fixed', password: 'Qw3rty!Qw3rty!', inputs: ['qwerty', '', 'QW3RTY'] });
corpus.push({ category: 'fixed', password: 'constructor', inputs: [] });
corpus.push({ category: 'fixed', password: 'Constructor1', inputs: [] });
corpus.push({ category: 'fixed', password: 'ΣΟΣ123', inputs: ['σος'] });

// --- long texts: each kind gives texts of 257 to 400 units, those with digits
// (every digit is a l33t character) to 300
const longLength = (longest = 400) => int(257, longest);
// Pieces from make() until the text has `length` units, cut there, mid-word
// or mid-pair as it falls.
const fill = (make, length) => {
  let out = '';
  while (out.length < length) out += make();
  return out.slice(0, length);
};
const repeatTo = (piece, length) => fill(() => piece, length);
const astral = ['😀', '🎉', '🔑', '🌲', '🚀', '𝔸', '𐐷'];
// l33t with one letter for each character, so that the reference tries few
// substitutions (each one costs it a whole dictionary pass).
const fewLeet = { a: ['4'], e: ['3'], o: ['0'], s: ['$'] };
const toFewLeet = (word) => [...word].map((c) => (fewLeet[c] && chance(0.7) ? fewLeet[c][0] : c)).join('');
// 256 to 400 units that alone are a weak secret.
const weakHead = () => pick([() => 'a'.repeat(int(256, 400)), () => repeatTo(anyWord(), int(256, 400))])();
const someLogin = () => pick(pick([surnames, males, females])) + pick(['', '.' + pick(surnames)]);
const longKinds = {
  repeatCutMidWord: () => repeatTo(anyWord(), longLength()),
  repeatOfPhrase: () => repeatTo(anyWord() + pick(['', ' ', '!']) + anyWord(), longLength()),
  runOfOneCharacter: () => pick([...mixed, 'я', 'ё']).repeat(longLength()),
  passphrase: () => fill(() => pick(pick([english, tv])) + pick([' ', '-', '', '.']), longLength()),
  keyboardWalk: () => walk(pick(graphs.slice(0, 2)), longLength(), 0.05, true),
  repeatedWalk: () => repeatTo(walk(pick(graphs), int(6, 24)), longLength(300)),
  dates: () => fill(() => date() + pick(['', ' ', '-']), longLength(300)),
  sequences: () => fill(() => sequence(), longLength()),
  l33t: () => fill(() => recase(toFewLeet(pick(pick([passwords, english])))), longLength()),
  cyrillic: () => fill(() => recase(pick(cyrillicWords)) + pick(['', ' ', String(int(0, 99))]), longLength(300)),
  cyrillicRandom: () => randomFrom(cyrLower + ' ', longLength()),
  // An astral character stands across units 255 and 256, where texts used to be cut.
  astralAcrossOldLine: () => pick([() => 'a'.repeat(255), () => fill(() => anyWord(), 255)])() +
    fill(() => pick(astral) + (chance(0.3) ? anyWord() : ''), longLength() - 255),
  weakHeadStrongTail: () => weakHead() + randomFrom(classes.lower + classes.upper, int(6, 20)),
  strongHeadWeakTail: () => randomFrom(classes.lower + classes.upper, int(6, 20)) + weakHead(),
  loginAsUserWord: () => {
    const login = someLogin();
    const text = fill(() => pick([login, capitalise(login), anyWord(), String(int(1, 99))]), longLength(300));
    return [text, [login]];
  },
};
for (const [name, make] of Object.entries(longKinds)) {
  for (let k = 0; k < perLongKind; ++k) {
    const made = make();
    const [password, inputs] = Array.isArray(made) ? made : [made, []];
    corpus.push({ category: `long/${name}`, password, inputs });
  }
}
// The two texts of the report that long secrets were cut: a weak repetition
// of 259 units and a strong text of 274 whose first 256 are one letter.
corpus.push({ category: 'long/fixed', password: 'monkeys'.repeat(37), inputs: [] });
corpus.push({ category: 'long/fixed', password: 'a'.repeat(256) + 'Xq7#mP2vL9wK4tR8zB', inputs: [] });
// Long user words: one fits only from the first units of the text.
corpus.push({ category: 'long/fixed', password: '1'.repeat(300), inputs: ['i'.repeat(300), 'l'.repeat(150)] });
corpus.push({ category: 'long/fixed', password: 'ivanov'.repeat(50), inputs: ['ivanov'.repeat(40), 'ivanov'] });

// --- score with both
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const started = Date.now();
const reference = corpus.map((c) => zxcvbn(c.password, c.inputs));
const referenceMs = Date.now() - started;

const input = corpus.map((c) => [c.password, ...c.inputs].map(hex).join('\t')).join('\n') + '\n';
const run = spawnSync(scorer, [], { input, maxBuffer: 64 << 20 });
if (run.status !== 0) {
  console.error(`the scoring program failed: ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.toString().trim().split('\n').map((line) => {
  const [score, guesses] = line.split('\t');
  return { score: Number(score), guesses: Number(guesses) };
});
if (ours.length !== corpus.length) {
  console.error(`expected ${corpus.length} results, got ${ours.length}`);
  process.exit(1);
}

let failures = 0;
let acceptedCount = 0;
const perCategoryCount = {};
corpus.forEach((c, k) => {
  perCategoryCount[c.category] = (perCategoryCount[c.category] || 0) + 1;
  const r = reference[k];
  const o = ours[k];
  const sameScore = r.score === o.score;
  const sameGuesses = Math.abs(r.guesses - o.guesses) <= 1e-9 * Math.max(r.guesses, 1);
  if (sameScore && sameGuesses) return;
  const what = `${c.category} ${JSON.stringify(c.password)} inputs=${JSON.stringify(c.inputs)}: ` +
    `reference score ${r.score} guesses ${r.guesses}, ours score ${o.score} guesses ${o.guesses}`;
  if (accepted.has(c.password)) {
    ++acceptedCount;
    console.log(`accepted (${accepted.get(c.password)}): ${what}`);
    return;
  }
  ++failures;
  if (failures <= 40 || verbose) console.log(`DIFFERENT ${what}`);
});

console.log(`${corpus.length} candidates in ${Object.keys(perCategoryCount).length} categories; ` +
  `${corpus.length - failures - acceptedCount} agree, ${acceptedCount} accepted differences, ${failures} disagree ` +
  `(reference took ${referenceMs} ms)`);
process.exit(failures === 0 ? 0 : 1);
