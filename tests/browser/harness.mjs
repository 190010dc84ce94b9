// Serves the composed pages on 127.0.0.1 with a small stand-in for the server's routes and
// drives them in Debian's Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sharedChromium, stretchTimeouts } from './real_server.mjs';

export const BASE = '/church';

function fixtureProgram() {
  const program = process.env.CORVALE_PAGE_FIXTURE;
  if (!program) throw new Error('CORVALE_PAGE_FIXTURE names the page fixture program (ctest sets it)');
  return program;
}

// `windowsFullscreen` serves the pages as on Windows, where F12 drives the display windows; the
// stand-in then answers their requests with `state.displayReply` ({status, body} or a raw text
// in `raw`), and holds each answer while `state.holdDisplay` is set.
export async function startHarness({ windowsFullscreen = false } = {}) {
  const pagesDir = mkdtempSync(join(tmpdir(), 'corvale-pages-'));
  execFileSync(fixtureProgram(), [pagesDir, BASE, String(windowsFullscreen)]);
  const pages = {
    [`${BASE}/control`]: readFileSync(join(pagesDir, 'control.html')),
    [`${BASE}/lyrics`]: readFileSync(join(pagesDir, 'lyrics.html')),
    [`${BASE}/display`]: readFileSync(join(pagesDir, 'display.html')),
  };
  const state = { uiLanguage: 'auto', lyricsUiLanguage: 'auto', posts: [], failConfig: false,
    displayReply: { status: 200, body: { ok: true, alternate: false } }, holdDisplay: false, heldDisplay: [] };

  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      const json = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify(value));
      };
      if (request.method === 'GET' && pages[url.pathname]) {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(pages[url.pathname]);
        return;
      }
      const route = url.pathname.startsWith(BASE) ? url.pathname.slice(BASE.length) : '';
      if (request.method === 'POST') state.posts.push({ route, body, type: request.headers['content-type'] });
      if (request.method === 'GET' && route === '/api/config') return json(200, { uiLanguage: state.uiLanguage });
      if (request.method === 'GET' && route === '/api/lyrics') return json(200, { uiLanguage: state.lyricsUiLanguage });
      if (request.method === 'GET' && route === '/api/update')
        return json(200, { current_version: '12.0.0', latest_version: '', available: false, url: '', notes: {}, checked: true });
      if (request.method === 'GET' && route === '/health') return json(200, { ok: true });
      if (request.method === 'POST' && route === '/api/config') {
        if (state.failConfig) return json(500, { ok: false, error: '服务器内部错误' });
        const change = JSON.parse(body || '{}');
        Object.assign(state, change);
        return json(200, { ok: true });
      }
      if (request.method === 'POST' && (route === '/api/restart' || route === '/api/quit')) return json(200, { ok: true });
      if (request.method === 'POST' && route.startsWith('/api/windows-display/')) {
        const reply = () => {
          const { status, body: value, raw } = state.displayReply;
          if (raw == null) return json(status, value);
          response.writeHead(status, { 'Content-Type': 'text/plain' });
          response.end(raw);
        };
        if (state.holdDisplay) state.heldDisplay.push(reply); else reply();
        return;
      }
      if (request.method === 'POST' && route === '/api/lyrics/save-retry') return json(500, { ok: false, error: '请求失败' });
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const contexts = [];

  async function open(locale, path, options = {}) {
    const context = await (await sharedChromium()).newContext({ locale });
    contexts.push(context);
    stretchTimeouts(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.errors = errors;
    if (options.clock) {
      // Time stands still until a test moves it, so slow page loads cannot fire timers early.
      await page.clock.install({ time: new Date('2025-01-01T00:00:00Z') });
      await page.clock.pauseAt(new Date('2025-01-01T00:00:01Z'));
    }
    await page.goto(origin + path);
    await page.waitForFunction(() => document.readyState === 'complete');
    return page;
  }

  async function close() {
    for (const context of contexts) await context.close();
    await new Promise((resolve) => server.close(resolve));
    rmSync(pagesDir, { recursive: true, force: true });
  }

  return { origin, state, open, close };
}
