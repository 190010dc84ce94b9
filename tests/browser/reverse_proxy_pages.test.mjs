// The pages in Chromium through a real nginx with the README's own site
// (tests/browser/reverse_proxy.mjs): the login pages let the operator in and the display shows
// what the console projects.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer, waitFor } from './real_server.mjs';
import { startNginx } from './reverse_proxy.mjs';

let server;
let proxy;
let published;

before(async () => {
  server = await startServer();
  proxy = await startNginx([{ plain: server.port, prefixed: server.port }]);
  [published] = proxy.origins;
});

after(async () => {
  if (proxy) await proxy.close();
  if (server) await server.close();
});

async function signIn(page, password) {
  assert.equal(page.firstResponse.status(), 401, 'the login page first');
  await page.fill('#k', password);
  const reloaded = page.waitForNavigation();
  await page.click('#loginButton');
  assert.equal((await reloaded).status(), 200, 'the reload is answered with the page itself');
}

describe('through the README\'s nginx site', () => {
  test('the login pages let the console and the display in, and the display shows what the console projects', async (t) => {
    const operator = await server.open(await server.browser({ ignoreHTTPSErrors: true }), `${published}/control`);
    await signIn(operator, server.printedPassword('Access password (consoles)'));
    await operator.waitForFunction(() => window.corvaleLocalReady && document.querySelector('#books .bitem'));
    const display = await server.open(await server.browser({ ignoreHTTPSErrors: true }), `${published}/display`);
    assert.equal(await display.textContent('#loginTitle'), '请输入展示屏口令');
    await signIn(display, server.printedPassword('Display password (display pages)'));
    await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));

    await operator.fill('#q', 'John 3:16');
    await operator.waitForSelector('#refhint:not([hidden])');
    const projected = Date.now();
    await operator.keyboard.press('Enter');
    await waitFor(async () => /For God so loved the world/.test(await display.textContent('#verse')), 'the display shows John 3:16');
    t.diagnostic(`the display showed the verse ${Date.now() - projected} ms after Enter`);
    assert.deepEqual([operator.pageErrors, display.pageErrors], [[], []]);
  });
});
