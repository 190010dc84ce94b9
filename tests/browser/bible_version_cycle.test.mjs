// The Bible-version cycle of the shared language script, run on every page that carries it
// against the real server: each step makes the next installed version the primary one and tells
// the page its name, also on the pages that have no session watcher of their own.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startIntercomServer, tlsRequest, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startIntercomServer(); });
after(async () => { if (server) await server.close(); });

async function versions() {
  const reply = await tlsRequest(`${server.origin}/api/versions`);
  assert.equal(reply.status, 200, reply.text);
  return reply.json();
}

// Steps the version from the page and gives what the page was told.
function cycleFromPage(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const told = [];
    window.cycleCorvaleBibleVersion((message, error) => told.push({ message, error }), (text) => text)
      .then(() => resolve(told));
  }));
}

describe('Bible-version cycle', () => {
  test('steps the primary version and names it on every page that carries it', async () => {
    const context = await server.browser();
    const list = (await versions()).versions;
    assert.ok(list.length >= 2, 'two versions to cycle through');
    const failed = [];
    for (const c of [
      { path: '/control', ready: () => window.corvaleLocalReady },
      { path: '/lyrics', ready: () => window.corvaleLocalReady },
      { path: '/display', ready: () => document.readyState === 'complete' },
      { path: '/intercom', ready: () => !!document.querySelector('#intercomStandalone *') },
      { path: '/screen', ready: () => document.readyState === 'complete' },
      { path: '/music', ready: () => document.readyState === 'complete' },
    ]) {
      const page = await server.open(context, c.path);
      await page.waitForFunction(c.ready);
      await page.evaluate(c.ready);
      const before = (await versions())['default'];
      const next = list[(list.findIndex((version) => version.code === before) + 1) % list.length];
      const told = await cycleFromPage(page);
      await waitFor(async () => (await versions())['default'] === next.code, `${c.path}: ${next.code} is the primary version`);
      const wanted = [{ message: `圣经译本 · ${next.name}`, error: false }];
      if (JSON.stringify(told) !== JSON.stringify(wanted) || page.pageErrors.length)
        failed.push(`${c.path}: told ${JSON.stringify(told)}, page errors ${JSON.stringify(page.pageErrors)}`);
      await page.close();
    }
    assert.deepEqual(failed, [], 'every page is told the new version and has no error');

    // A refusal is told as the server's error, with the session watcher and without it.
    for (const path of ['/control', '/intercom']) {
      const page = await server.open(context, path);
      await page.route('**/api/version', (route) => route.fulfill({ status: 400, contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: '当前译本找不到该经文' }) }));
      assert.deepEqual(await cycleFromPage(page), [{ message: '当前译本找不到该经文', error: true }], path);
      assert.deepEqual(page.pageErrors, [], path);
      await page.close();
    }
    await context.close();
  });
});
