// The real server program on a free loopback port with its own HOME, and Chromium contexts that
// talk to it as people would: a console on this computer, and LAN clients that reach it through
// a local HTTPS proxy (loopback with the forwarding headers).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

// The browser every test drives: Debian's headless shell of Chromium, the same engine without
// the desktop browser around it, which takes about half the processor time.
export const CHROMIUM = {
  executablePath: '/usr/bin/chromium-headless-shell',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
};

// One Chromium per set of extra switches for a whole test file. Each browser a test opens is a
// context of it, with cookies, storage and cache of its own, which costs about a third of the
// processor time a Chromium of its own takes to start.
const chromiums = new Map();
export function sharedChromium(args = []) {
  const key = args.join(' ');
  if (!chromiums.has(key)) chromiums.set(key, chromium.launch({ ...CHROMIUM, args: [...CHROMIUM.args, ...args] }));
  return chromiums.get(key);
}
after(async () => {
  for (const launched of chromiums.values()) await (await launched).close().catch(() => {});
});

// Chromium with a fake microphone that needs no permission prompt, for the intercom's pages.
export const MEDIA_ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection', '--autoplay-policy=no-user-gesture-required'];

function serverProgram() {
  const program = process.env.CORVALE_BINARY;
  if (!program) throw new Error('CORVALE_BINARY names the server program (ctest sets it)');
  return program;
}

// The kernel's range for the local ports of outgoing connections.
function outgoingPortRange() {
  try {
    const [low, high] = readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (low > 0 && high >= low) return { low, high };
  } catch { /* not Linux: the kernel's usual range */ }
  return { low: 32768, high: 60999 };
}

function listensNowhere(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// A port the kernel hands out for outgoing connections can be taken by a client socket (Chromium
// opens many) between this call and the server's start, so test servers take ports below that
// range, from a random start so that browser files running side by side rarely meet.
export async function freePort() {
  const { low, high } = outgoingPortRange();
  const lowest = 10000;
  const below = low - lowest >= 1000;
  // The upper half: the C++ test programs' servers take the lower one under claims that this
  // process cannot see, and one of them restarting on its port would end a server of ours there.
  const all = below ? low - lowest : 65536 - (high + 1);
  const first = (below ? lowest : high + 1) + Math.floor(all / 2);
  const count = all - Math.floor(all / 2);
  const start = Math.floor(Math.random() * count);
  for (let step = 0; step < count; step += 1) {
    const port = first + ((start + step) % count);
    if (await listensNowhere(port)) return port;
  }
  throw new Error('every port for test servers is taken');
}

// Every limit stretches by one factor on slow machines; the test command sets it from the cores.
const TIME_SCALE = Math.max(1, Number(process.env.CORVALE_TEST_TIME_SCALE) || 1);
const PLAYWRIGHT_TIMEOUT_MS = 30000;

export function timeLimit(ms) { return ms * TIME_SCALE; }

// Playwright's own waits (selectors, clicks, responses) get the stretched limit too.
export function stretchTimeouts(context) {
  context.setDefaultTimeout(timeLimit(PLAYWRIGHT_TIMEOUT_MS));
  return context;
}

export async function waitFor(check, what, ms = 8000) {
  const end = Date.now() + timeLimit(ms);
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  assert.fail(`timed out: ${what}`);
}

// What a page shows after a key, click or typed text, read until it is `expected`: a page may
// settle a moment after the event (a focus moved in a handler's promise, a redraw of a pushed
// state). It fails as assert.deepEqual does, with the last value read.
export async function settlesTo(read, expected, what, ms = 8000) {
  const end = Date.now() + timeLimit(ms);
  let last = await read();
  while (!isDeepStrictEqual(last, expected) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 40));
    last = await read();
  }
  assert.deepEqual(last, expected, what);
  return last;
}

// A self-signed certificate for 127.0.0.1, made with openssl in the given folder.
export function makeCertificate(folder) {
  const cert = join(folder, 'test-cert.pem');
  const key = join(folder, 'test-key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  return { cert, key };
}

// One request to a TLS listener whose test certificate no client trusts (the server's own, or a
// test proxy's). A Buffer body is sent as it is, any other body as JSON. The reply's cookies are
// given as "name=value".
export function tlsRequest(url, { method = 'GET', body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const bytes = Buffer.isBuffer(body);
    const sent = body === undefined || bytes ? body : JSON.stringify(body);
    const request = httpsRequest(url, { method, rejectUnauthorized: false,
      headers: sent === undefined ? headers : { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
        'Content-Length': Buffer.byteLength(sent), ...headers } }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'] || '',
        cookies: (response.headers['set-cookie'] || []).map((cookie) => cookie.split(';')[0]), text,
        json: () => JSON.parse(text) }));
    });
    request.on('error', reject);
    if (sent !== undefined) request.write(sent);
    request.end();
  });
}

const INSTANCES = '.local/share/Corvale Dock/instances';

// The data folder that a first start of the program leaves, made once per test file by a server
// of its own; its home goes when the file's tests end.
let firstStartMade;
function firstStartFolder() {
  firstStartMade ||= startServer({ firstStart: true }).then(async (made) => {
    await made.stop();
    return { home: made.home, port: made.port };
  });
  return firstStartMade;
}
after(async () => {
  if (firstStartMade) rmSync((await firstStartMade).home, { recursive: true, force: true });
});

// Copies that folder to `port` under `home`, every folder with the mode the server gave it, and
// the settings' port made this one's, as a restart on that port would find it.
async function copyFirstStart(home, port) {
  const made = await firstStartFolder();
  let at = home;
  let model = made.home;
  for (const name of INSTANCES.split('/')) {
    at = join(at, name);
    model = join(model, name);
    mkdirSync(at);
    chmodSync(at, statSync(model).mode & 0o7777);
  }
  const from = join(model, String(made.port));
  const to = join(at, String(port));
  cpSync(from, to, { recursive: true });
  chmodSync(to, statSync(from).mode & 0o7777);
  const settings = join(to, 'corvale-store.json');
  writeFileSync(settings, readFileSync(settings, 'utf8').replace(`"port": ${made.port},`, `"port": ${port},`));
}

// `tls` serves HTTPS on the port (the server's own listener) instead of plain HTTP; `basePath`
// starts it under that path prefix; `env` adds variables to the program's environment;
// `beforeStart({home, port, dataFolder})` places files in the instance folder before the start.
// The server starts on a copy of the data folder a first start left (settings with both
// passwords set, as after a restart): a first start derives five slow digests, about 1.8 s of
// processor time under the sanitizers. `firstStart` starts it as the instance's very first
// start instead, which makes up the passwords and prints them (printedPassword).
export async function startServer({ tls = false, basePath = '', env: extraEnv = {}, beforeStart, firstStart = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'corvale-home-'));
  const port = await freePort();
  if (!firstStart) await copyFirstStart(home, port);
  const certificate = tls ? makeCertificate(home) : null;
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (key === 'HOME' || key === 'TMPDIR' || key.startsWith('XDG_')) continue;
    env[key] = value;
  }
  Object.assign(env, extraEnv);
  if (beforeStart) await beforeStart({ home, port, dataFolder: join(home, INSTANCES, String(port)) });
  env.HOME = home;
  env.TMPDIR = home;
  env.ASAN_OPTIONS = env.ASAN_OPTIONS || 'detect_leaks=0';
  let output = '';
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  const serverArgs = ['--port', String(port), '--no-open'];
  if (certificate) serverArgs.push('--ssl-cert', certificate.cert, '--ssl-key', certificate.key);
  if (basePath) serverArgs.push('--base-path', basePath);
  async function answers() {
    if (tls) return (await tlsRequest(origin + basePath + '/health')).status === 200;
    return (await fetch(origin + basePath + '/health')).ok;
  }
  let child;
  async function launch() {
    child = spawn(serverProgram(), serverArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    await waitFor(async () => {
      if (child.exitCode != null) assert.fail(`server ended early:\n${output}`);
      try { return await answers(); } catch { return false; }
    }, 'the server answers', 60000);
  }
  // Ends the program while its pages stay open, as when the server goes away under them.
  async function stop() {
    child.kill('SIGTERM');
    await new Promise((resolve) => { if (child.exitCode != null) resolve(); else child.once('exit', resolve); });
  }
  await launch();
  const contexts = [];

  // A browser of its own (cookies, storage); `lan` makes it a client of the local network.
  // `headers` replaces the LAN headers, `args` adds Chromium switches, `hasTouch` makes a touch
  // screen, `ignoreHTTPSErrors` accepts the self-signed certificate of a test proxy.
  async function browser({ locale = 'zh-CN', lan = false, viewport = { width: 1280, height: 720 }, headers, args = [],
    hasTouch = false, ignoreHTTPSErrors = tls } = {}) {
    const sent = headers || (lan ? { 'X-Real-IP': '192.168.1.50', 'X-Forwarded-Proto': 'https' } : undefined);
    const context = await (await sharedChromium(args)).newContext({
      locale, viewport, extraHTTPHeaders: sent, hasTouch, ignoreHTTPSErrors,
    });
    stretchTimeouts(context);
    await context.addInitScript(recordToasts);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    contexts.push(context);
    return context;
  }

  // Opens a page of a context and records its errors, the POST bodies it sends and the answer to
  // its first load; `path` may be a whole address (a page through a proxy).
  async function open(context, path, { init } = {}) {
    const page = await context.newPage();
    if (init) await page.addInitScript(init);
    page.pageErrors = [];
    page.posts = [];
    page.on('pageerror', (error) => page.pageErrors.push(error.message));
    page.on('request', (request) => {
      if (request.method() !== 'POST') return;
      const url = new URL(request.url());
      let body = null;
      try { body = JSON.parse(request.postData() || 'null'); } catch { body = request.postData(); }
      page.posts.push({ path: url.pathname, body });
    });
    page.firstResponse = await page.goto(/^https?:/.test(path) ? path : origin + path);
    return page;
  }

  async function console(context, options = {}) {
    const page = await open(context, '/control', options);
    await page.waitForFunction(() => window.corvaleLocalReady && document.querySelector('#books .bitem'));
    await page.evaluate(() => window.corvaleLocalReady);
    return page;
  }

  async function close() {
    for (const context of contexts) await context.close().catch(() => {});
    await stop();
    rmSync(home, { recursive: true, force: true });
  }

  // A new server run on the same port and data, as after a restart.
  async function restart() {
    await stop();
    await launch();
  }

  // A write from another client of the server, which must succeed; its reply.
  async function postJson(path, body) {
    const reply = await fetch(origin + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const text = await reply.text();
    assert.equal(reply.status, 200, text);
    return JSON.parse(text);
  }

  // The password a first start printed for `role` ("Access password (consoles)", ...).
  function printedPassword(role) {
    const line = output.split('\n').find((text) => text.startsWith(`[Security] ${role}, new (shown only this once): `));
    assert.ok(line, `the first start printed the ${role}:\n${output}`);
    return line.slice(line.lastIndexOf(' ') + 1);
  }

  return { origin, port, home, basePath, browser, open, console, stop, close, restart, postJson, printedPassword,
    output: () => output };
}

// A server on its own TLS listener, which the intercom wants, with the intercom switched on.
export async function startIntercomServer() {
  const server = await startServer({ tls: true });
  const saved = await tlsRequest(server.origin + '/intercom/api/config', { method: 'POST', body: { enabled: true, password: 'Abcdefgh1' } });
  assert.equal(saved.status, 200, saved.text);
  return server;
}

// Keeps the text of every toast as it is shown: a toast is up for three seconds only, which a
// busy machine can spend between two looks at the screen.
function recordToasts() {
  window.corvaleShownToasts = [];
  new MutationObserver((records) => {
    for (const record of records) {
      const toast = record.target;
      if (toast.id === 'toast' && toast.classList.contains('show')) window.corvaleShownToasts.push(toast.textContent);
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
}

// Waits until the page has shown a toast matching `wanted` (a text or a RegExp) since the last
// one this took, and takes it and those before it.
export async function takeToast(page, wanted, what) {
  const pattern = wanted instanceof RegExp ? [wanted.source, wanted.flags] : null;
  await waitFor(() => page.evaluate(({ text, pattern }) => {
    const shown = window.corvaleShownToasts;
    const at = shown.findIndex((toast) => (pattern ? new RegExp(...pattern).test(toast) : toast === text));
    if (at < 0) return false;
    shown.splice(0, at + 1);
    return true;
  }, { text: pattern ? null : wanted, pattern }), what);
}

export async function toastsShown(page) { return page.evaluate(() => window.corvaleShownToasts.slice()); }

export function postsTo(page, path) { return page.posts.filter((post) => post.path === path).map((post) => post.body); }

// Where a test keeps a screenshot for people to look at, or null when no folder is asked for.
export function screenshotPath(name) {
  const dir = process.env.CORVALE_SCREENSHOT_DIR;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}
