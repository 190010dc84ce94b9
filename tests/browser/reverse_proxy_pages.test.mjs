// The pages in Chromium through a real nginx, Caddy and Apache (tests/browser/reverse_proxy.mjs):
// through the README's own sites the login pages let the operator in, the display shows what the
// console projects, and more displays than one browser keeps streams for over HTTP/1.1 all show
// it; through an nginx site that leaves the README's Host line out (nginx then forwards its own
// 127.0.0.1:port), every page with a login says that the page's address is not the one the
// server received, never that the password was wrong.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { settlesTo, startServer, tlsRequest, waitFor } from './real_server.mjs';
import { PROXY_KINDS, startProxy } from './reverse_proxy.mjs';

const ACCESS = 'Access password (consoles)';
const DISPLAY = 'Display password (display pages)';
// More display pages than one browser keeps event streams open for over HTTP/1.1.
const DISPLAY_PAGES = 7;
const REFUSED = {
  'zh-CN': '打开本页的地址与服务器收到的地址不一致。经反向代理访问时，代理须转发 Host 请求头。',
  'zh-TW': '開啟本頁的位址與伺服器收到的位址不一致。經反向代理存取時，代理須轉發 Host 請求標頭。',
  'en-US': 'The address this page was opened at is not the one the server received. '
    + 'Behind a reverse proxy, the proxy must forward the Host header.',
};

let server;
const proxies = {};
const published = {};
let ownHost;

before(async () => {
  server = await startServer({ firstStart: true });
  const site = { plain: server.port, prefixed: server.port };
  await Promise.all(PROXY_KINDS.map(async (kind) => {
    proxies[kind] = await startProxy(kind, kind === 'nginx' ? [site, { ...site, forwardHost: false }] : [site]);
    [published[kind]] = proxies[kind].origins;
  }));
  ownHost = proxies.nginx.origins[1];
  // The intercom asks for its password only while it is on.
  const enabled = await tlsRequest(`${published.nginx}/intercom/api/config`, { method: 'POST', body: { enabled: true, password: 'Abcdefgh1' },
    headers: { Origin: published.nginx, 'X-Access-Key': server.printedPassword(ACCESS) } });
  assert.equal(enabled.status, 200, enabled.text);
});

after(async () => {
  for (const proxy of Object.values(proxies)) await proxy.close();
  if (server) await server.close();
});

async function signIn(page, password) {
  assert.equal(page.firstResponse.status(), 401, 'the login page first');
  await page.fill('#k', password);
  const reloaded = page.waitForNavigation();
  await page.click('#loginButton');
  assert.equal((await reloaded).status(), 200, 'the reload is answered with the page itself');
}

for (const kind of PROXY_KINDS) {
  describe(`through the README's ${kind} site`, () => {
    test(`the login pages let the console and the displays in, and ${DISPLAY_PAGES} display pages of one browser all show what the console projects`, async (t) => {
      const operator = await server.open(await server.browser({ ignoreHTTPSErrors: true }), `${published[kind]}/control`);
      await signIn(operator, server.printedPassword(ACCESS));
      await operator.waitForFunction(() => window.corvaleLocalReady && document.querySelector('#books .bitem'));
      const displays = await server.browser({ ignoreHTTPSErrors: true });
      const first = await server.open(displays, `${published[kind]}/display`);
      assert.equal(await first.textContent('#loginTitle'), '请输入展示屏口令');
      await signIn(first, server.printedPassword(DISPLAY));
      const pages = [first];
      for (let i = 1; i < DISPLAY_PAGES; i += 1) pages.push(await server.open(displays, `${published[kind]}/display`));
      for (const page of pages) await page.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));

      await operator.fill('#q', 'John 3:16');
      await operator.waitForSelector('#refhint:not([hidden])');
      const projected = Date.now();
      await operator.keyboard.press('Enter');
      for (const [index, page] of pages.entries()) {
        await waitFor(async () => /For God so loved the world/.test(await page.textContent('#verse')),
          `display page ${index + 1} shows John 3:16`);
        if (index === 0) t.diagnostic(`the first display showed the verse ${Date.now() - projected} ms after Enter`);
      }
      assert.deepEqual([operator.pageErrors, ...pages.map((page) => page.pageErrors)], Array(DISPLAY_PAGES + 1).fill([]));
      await operator.context().close();
      await displays.close();
    });
  });
}

// Each page with a login: where it posts, its fields and where it shows the answer; the locales
// vary, so that each of the message's languages is shown by some page.
const LOGIN_PAGES = [
  { name: 'console login page', path: '/control', locale: 'zh-CN', endpoint: '/api/login',
    password: '#k', submit: '#loginButton', message: '#err' },
  { name: 'display password page', path: '/display', locale: 'en-US', endpoint: '/api/login',
    password: '#k', submit: '#loginButton', message: '#err' },
  { name: 'music remote', path: '/music', locale: 'zh-TW', endpoint: '/music/api/login',
    password: '#musicPassword', submit: '#musicLoginButton', message: '#musicLoginError' },
  { name: 'newcomer page', path: '/newcomers', locale: 'zh-CN', endpoint: '/newcomers/api/login',
    password: '#password', submit: '#login button[type="submit"]', message: '#status' },
  { name: 'screen share page', path: '/screen', locale: 'en-US', endpoint: '/screen/api/login',
    password: '#screenSharePassword', submit: '.screen-share-login button[type="submit"]', message: '.screen-share-login .screen-share-error' },
  { name: 'intercom page', path: '/intercom', locale: 'zh-TW', endpoint: '/intercom/api/login', nameField: '[data-ic="name"]',
    password: '[data-ic="password"]', submit: '[data-ic="join"]', message: '[data-ic="status"]' },
];

describe('through a site that forwards nginx\'s own Host', () => {
  for (const row of LOGIN_PAGES) {
    test(`the ${row.name} tells a refused origin apart from a wrong password`, async () => {
      const context = await server.browser({ locale: row.locale, ignoreHTTPSErrors: true });
      const page = await server.open(context, ownHost + row.path);
      await page.waitForSelector(`${row.password}:visible`);
      if (row.nameField) await page.fill(row.nameField, 'Desk');
      await page.fill(row.password, 'Abcdefgh1');
      const answered = page.waitForResponse((response) => response.request().method() === 'POST'
        && new URL(response.url()).pathname === row.endpoint);
      await page.click(row.submit);
      assert.equal((await answered).status(), 403);
      await settlesTo(() => page.textContent(row.message), REFUSED[row.locale], `the ${row.name} names the address`);
      assert.deepEqual(page.pageErrors, []);
    });
  }
});
