// Test harness: serves the page over loopback under the window's content security policy, drives it in
// Debian's Chromium and answers its commands through the page's test hook.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile, mkdir } from 'node:fs/promises';
import { createServer } from 'node:http';

import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const pageDir = resolve(here, '..');
export const artifactDir = process.env.YARVO_UI_ARTIFACTS
  ?? resolve(pageDir, '../../build/test-artifacts/ui');

const FILES = {
  '/index.html': 'text/html; charset=utf-8',
  '/app.js': 'text/javascript; charset=utf-8',
  '/style.css': 'text/css; charset=utf-8',
};

// The policy the shell sends with the page: the directives of the program's configuration, script-src
// extended by the hash of app.js exactly as served.
const configured = JSON.parse(readFileSync(resolve(pageDir, '../app/app.conf.json'), 'utf8'))
  .security.contentSecurityPolicy;

export function pagePolicy(appJs) {
  const hash = createHash('sha256').update(appJs).digest('base64');
  return configured
    .map((d) => (d === "script-src 'self'" ? `${d} 'sha256-${hash}'` : d))
    .join('; ');
}

// A static server for the three page files only; everything else is 404.
export async function startServer() {
  const requests = [];
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const key = path === '/' ? '/index.html' : path;
    requests.push(key);
    const type = FILES[key];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(join(pageDir, key.slice(1)));
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (key === '/index.html') {
      headers['Content-Security-Policy'] = pagePolicy(await readFile(join(pageDir, 'app.js')));
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Installed before the page's script runs: records every call and answers from window.__replies,
// where a reply is {ok: value}, {reject: value}, {hold: true} (kept in window.__held until the test
// settles it) or a function of the arguments set later from the test.
function installStub(replies) {
  window.__calls = [];
  window.__held = [];
  window.__replies = replies;
  window.__YARVO_STUB__ = (name, args) => {
    window.__calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    const reply = window.__replies[name];
    if (typeof reply === 'function') return reply(args);
    if (reply === undefined) return Promise.reject(`no reply for ${name}`);
    if (reply.hold) return new Promise((ok, fail) => window.__held.push({ name, args, ok, fail }));
    if ('reject' in reply) return Promise.reject(reply.reject);
    return Promise.resolve(reply.ok);
  };
}

function watchPolicy() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// Opens the page in a fresh context. Options: replies (null: no test hook at all), colorScheme,
// clock (a paused fake clock, moved by page.clock.runFor), viewport, permissions, beforeLoad(page).
export async function openPage(browser, server, {
  replies = { is_enrolled: { ok: true } },
  colorScheme = 'light',
  clock = false,
  viewport = { width: 460, height: 640 },
  permissions = ['clipboard-read', 'clipboard-write'],
  beforeLoad,
} = {}) {
  const context = await browser.newContext({ viewport, colorScheme, locale: 'ru-RU' });
  await context.grantPermissions(permissions, { origin: new URL(server.url).origin });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(watchPolicy);
  if (replies !== null) await page.addInitScript(installStub, replies);
  if (beforeLoad) await beforeLoad(page);
  if (clock) {
    // Time stands still until the test moves it.
    await page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-05T09:00:01Z'));
  }
  await page.goto(server.url);
  return { page, context, errors };
}

export const calls = (page) => page.evaluate(() => window.__calls);
export const callNames = async (page) => (await calls(page)).map((c) => c.name);

// Settles the oldest held call with a value (or a rejection).
export function release(page, value, { reject = false } = {}) {
  return page.evaluate(([v, r]) => {
    const held = window.__held.shift();
    if (r) held.fail(v); else held.ok(v);
    return held.name;
  }, [value, reject]);
}

// Resolves after the page has run everything already settled: its promise reactions and one task beyond
// (a message, which a fake clock does not hold back).
export const afterPendingWork = (page) => page.evaluate(() => new Promise((ok) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => ok();
  channel.port2.postMessage(null);
}));

export const setReply = (page, name, reply) =>
  page.evaluate(([n, r]) => { window.__replies[n] = r; }, [name, reply]);

export async function screenshot(page, name) {
  await mkdir(artifactDir, { recursive: true });
  await page.screenshot({ path: join(artifactDir, `${name}.png`) });
}


// Registers the hooks of one test file: a server and a browser for the file, and after every test a
// check that each page it opened saw no script error and no policy violation. Returns open(options).
export function pageSuite() {
  let browser;
  let server;
  const opened = [];
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    while (opened.length > 0) {
      const { page, context, errors } = opened.pop();
      const violations = await page.evaluate(() => window.__violations);
      await context.close();
      assert.deepEqual(errors, []);
      assert.deepEqual(violations, []);
    }
  });
  return async function open(options) {
    const handle = await openPage(browser, server, options);
    opened.push(handle);
    return handle.page;
  };
}
