// The server stopped with pages and streams open, and started again. SIGTERM ends the process at
// once, also while devices whose link went away hold streams open; a display is back with the
// live state as soon as the server answers again.
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { startServer, timeLimit, waitFor } from './real_server.mjs';
import { startRelay } from './tcp_relay.mjs';

const VERSES = { 16: /For God so loved the world/, 17: /For God sent not his Son into the world/ };

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

async function showVerse(verse) { await server.postJson('/api/show', { book: 43, chapter: 3, verse }); }

async function openDisplay(origin = server.origin) {
  const display = await server.open(await server.browser(), `${origin}/display`);
  await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
  return display;
}

async function shows(display, verse, what, ms) {
  await waitFor(async () => VERSES[verse].test(await display.textContent('#verse')), what, ms);
}

// A display stream of a device whose link went away: it has the stream open, and never hangs up
// its side of the connection, also after the server has ended the stream.
function deviceStream(port) {
  return new Promise((resolve, reject) => {
    const socket = connect({ port, host: '127.0.0.1', allowHalfOpen: true });
    socket.once('error', reject);
    socket.once('connect', () => socket.write('GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'));
    socket.once('data', () => {
      socket.on('error', () => {});
      resolve(socket);
    });
    socket.on('data', () => {});
  });
}

describe('a server stopped and started again', () => {
  test('SIGTERM with a display and 10 display streams open ends the process within 1.5 s', async (t) => {
    const display = await openDisplay();
    const streams = await Promise.all(Array.from({ length: 10 }, () => deviceStream(server.port)));
    try {
      const signalled = Date.now();
      await server.stop();
      const took = Date.now() - signalled;
      t.diagnostic(`the process ended ${took} ms after SIGTERM`);
      assert.ok(took <= timeLimit(1500), `the process ended ${took} ms after SIGTERM`);
    } finally {
      for (const socket of streams) socket.destroy();
      await display.context().close();
      await server.restart();
    }
  });

  test('after a restart, a verse shown 0.5 s after the server answers is on a display within 2 s', async (t) => {
    // The display reaches the server through a relay that refuses every connection until the
    // test lets them through: the server answers just after one of the display's small requests
    // found it away, the worst moment for a page that waited once its request was answered.
    const relay = await startRelay(server.port);
    const display = await openDisplay(relay.origin);
    try {
      await showVerse(16);
      await shows(display, 16, 'the display shows John 3:16');
      let failedAsks = 0;
      display.on('requestfailed', () => { failedAsks += 1; });
      relay.refuse(true);
      await server.restart();
      const failedBefore = failedAsks;
      await waitFor(() => failedAsks > failedBefore, 'the display asks the server again');
      relay.refuse(false);
      const answered = Date.now();
      // The scenario's own pause: the operator shows the verse half a second after the restart.
      await new Promise((resolve) => setTimeout(resolve, 500));
      await showVerse(17);
      const shown = Date.now();
      await shows(display, 17, 'the display shows John 3:17 within 2 s', 2000);
      t.diagnostic(`John 3:17 on the display ${Date.now() - shown} ms after it was shown, ${Date.now() - answered} ms after the server answered`);
      assert.deepEqual(display.pageErrors, []);
    } finally {
      await display.context().close();
      await relay.close();
    }
  });
});
