// An instance published as the README says: a real nginx, Caddy and Apache, one after the other,
// each with the README's own site and base-path form (TLS with a self-signed pair) in front of
// one instance at "/" and one under the README's base path, spoken to over HTTPS with the Origin
// a browser on the published address sends. No browser here: the requests and the event streams
// are read as they arrive, so each delay can be timed.
import assert from 'node:assert/strict';
import { request as httpsRequest } from 'node:https';
import { after, before, describe, test } from 'node:test';

import { startServer, timeLimit, tlsRequest } from './real_server.mjs';
import { PROXY_KINDS, readmeProxy, startProxy } from './reverse_proxy.mjs';

const ACCESS = 'Access password (consoles)';
const UPLOAD_BYTES = 20 * 1024 * 1024;
const FORGED = { 'X-Real-IP': '198.51.100.23', 'X-Forwarded-Proto': 'http' };

let plain;
let church;

before(async () => {
  const prefixes = new Set(PROXY_KINDS.map((kind) => readmeProxy(kind).prefix));
  assert.equal(prefixes.size, 1, 'the README puts every proxy\'s instance under the same base path');
  plain = await startServer({ firstStart: true });
  church = await startServer({ basePath: [...prefixes][0], firstStart: true });
});
after(async () => {
  if (plain) await plain.close();
  if (church) await church.close();
});

for (const kind of PROXY_KINDS) {
  describe(`an instance behind the README's ${kind} site`, () => {
    let proxy;
    let origin;

    before(async () => {
      proxy = await startProxy(kind, [{ plain: plain.port, prefixed: church.port }]);
      [origin] = proxy.origins;
    });
    after(async () => {
      if (proxy) await proxy.close();
    });

    function send(path, headers = {}) { return tlsRequest(origin + path, { headers }); }

    // A POST as a page of the published address makes it.
    function post(path, body, cookies = []) {
      return tlsRequest(origin + path, { method: 'POST', body,
        headers: { Origin: origin, ...(cookies.length ? { Cookie: cookies.join('; ') } : {}) } });
    }

    async function login(instance) {
      const reply = await post(`${instance.basePath}/api/login`,
        { key: instance.printedPassword(ACCESS), scope: 'access', duration: '7d' });
      assert.equal(reply.status, 200, `login through ${kind}: ${reply.text}`);
      return reply.cookies;
    }

    // One console session at "/" for the tests after the login's own, as a browser keeps it.
    let session;
    async function signedIn() { return (session ||= await login(plain)); }

    // An event stream through the proxy. Its frames are kept with the time each arrived, whether
    // or not the proxy ever passes the reply's head on.
    function openStream(path, headers) {
      const frames = [];
      let wake = () => {};
      let buffer = '';
      const request = httpsRequest(origin + path, { rejectUnauthorized: false, headers }, (response) => {
        response.setEncoding('utf8');
        response.on('data', (chunk) => {
          buffer += chunk;
          for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
            const frame = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (frame.startsWith('data: ')) frames.push({ at: Date.now(), state: JSON.parse(frame.slice(6)) });
          }
          wake();
        });
      });
      request.on('error', () => {});
      request.end();
      return {
        // The first frame from now on whose state passes `wanted`, or null when none came in `ms`.
        async next(wanted, ms) {
          const end = Date.now() + ms;
          for (;;) {
            while (frames.length) {
              const frame = frames.shift();
              if (wanted(frame.state)) return frame;
            }
            const left = end - Date.now();
            if (left <= 0) return null;
            await new Promise((resolve) => {
              const timer = setTimeout(resolve, left);
              wake = () => { clearTimeout(timer); resolve(); };
            });
          }
        },
        close() { request.destroy(); },
      };
    }

    test('the access login, a console POST and the console page pass, at "/" and under the base path', async () => {
      for (const [name, instance] of [['at "/"', plain], ['under the base path', church]]) {
        const cookies = await login(instance);
        assert.ok(cookies.some((cookie) => cookie.startsWith('corvale_dock_key=')), `${name}: the session cookie`);
        const shown = await post(`${instance.basePath}/api/show`, { ids: [1] }, cookies);
        assert.equal(shown.status, 200, `${name}: a console POST: ${shown.text}`);
        assert.equal(shown.json().verse.ref, 'Genesis 1:1', name);
        const page = await send(`${instance.basePath}/control`, { Cookie: cookies.join('; ') });
        assert.equal(page.status, 200, `${name}: the console page`);
        assert.match(page.type, /^text\/html/, name);
        assert.ok(page.text.includes('id="books"') && !page.text.includes('id="loginForm"'), `${name}: the console itself`);
      }
    });

    test('a display stream passes its first frame at once and each shown verse within a second', async (t) => {
      const cookies = await signedIn();
      const limit = timeLimit(1000);
      const opened = Date.now();
      const stream = openStream('/events?page=display', { Cookie: cookies.join('; ') });
      try {
        const first = await stream.next((state) => 'verse' in state, 3 * limit);
        assert.ok(first, `the current state within ${3 * limit} ms of opening`);
        t.diagnostic(`first frame after ${first.at - opened} ms`);
        assert.ok(first.at - opened < limit, `the first frame came after ${first.at - opened} ms`);
        const delays = [];
        for (const id of [2, 3, 4, 5, 6, 7, 8, 9]) {
          const sent = Date.now();
          const shown = await post('/api/show', { ids: [id] }, cookies);
          assert.equal(shown.status, 200, shown.text);
          const frame = await stream.next((state) => state.verse && state.verse.id === id, 3 * limit);
          delays.push(frame ? frame.at - sent : null);
        }
        t.diagnostic(`each verse after ${delays.join(', ')} ms`);
        assert.ok(delays.every((delay) => delay !== null && delay < limit), `each verse within ${limit} ms: ${delays.join(', ')}`);
      } finally {
        stream.close();
      }
    });

    test('a client\'s own X-Real-IP and X-Forwarded-Proto never reach the server', async () => {
      const cookies = await signedIn();
      const stream = openStream('/events?page=control', { Cookie: cookies.join('; '), ...FORGED });
      try {
        // A passed-on "http" would be refused with 426 and no frame at all.
        const frame = await stream.next((state) => state.onlineDevices?.items?.length > 0, timeLimit(3000));
        assert.ok(frame, 'the console stream opens with the forged headers overwritten');
        assert.deepEqual(frame.state.onlineDevices.items.map((item) => item.ip), ['127.0.0.1'],
          'the console lists the proxy\'s view of the client, not the address the client named');
      } finally {
        stream.close();
      }
    });

    test('a 20 MB package upload reaches the server, which answers it itself; a backup restore is refused', async () => {
      const cookies = await signedIn();
      const reply = await post('/api/lyrics/playlist/import', Buffer.alloc(UPLOAD_BYTES, 0x5a), cookies);
      assert.match(reply.type, /^application\/json/, `the server's own reply, not ${kind}'s: ${reply.status} ${reply.text.slice(0, 200)}`);
      assert.deepEqual([reply.status, reply.json().error], [400, '歌单 ZIP 无效或已损坏']);
      const restore = await post('/api/local-backup/import', Buffer.alloc(1024, 0x5a), cookies);
      assert.deepEqual([restore.status, restore.json().error], [403, '仅限本机操作']);
    });
  });
}
