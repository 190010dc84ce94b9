// A small TCP relay on another loopback address between the pages and the real server, which a
// test turns into the network's faults: connections that go silent, connections reset, a port
// that refuses, and new connections taken but never answered (a half-open link, as a Wi-Fi
// access point or a middle box can leave it).
import { connect, createServer } from 'node:net';

import { freePort } from './real_server.mjs';

export const RELAY_HOST = '127.0.0.2';

export const isStream = (line) => /^GET \/events\b/.test(line);

// Forwards every connection to the server on `targetPort`, until the test says otherwise.
export async function startRelay(targetPort) {
  const pairs = new Set();
  let refusing = false;
  let admitted = () => true;
  const server = createServer((client) => {
    if (refusing) {
      client.on('error', () => {});
      client.resetAndDestroy();
      return;
    }
    const upstream = connect(targetPort, '127.0.0.1');
    const pair = { client, upstream, held: false, upstreamGone: false, firstLine: null };
    pairs.add(pair);
    client.on('data', (chunk) => {
      if (pair.firstLine === null) {
        pair.firstLine = chunk.toString('latin1').split('\r\n', 1)[0];
        // Taken and never answered: the server never hears of it, the browser waits.
        if (!admitted(pair.firstLine)) {
          pair.held = true;
          upstream.destroy();
        }
      }
      if (!pair.held) upstream.write(chunk);
      else if (pair.upstreamGone) client.resetAndDestroy();
    });
    upstream.on('data', (chunk) => { if (!pair.held) client.write(chunk); });
    const upstreamEnded = () => {
      pair.upstreamGone = true;
      if (!pair.held) client.destroy();
    };
    upstream.on('end', upstreamEnded);
    upstream.on('error', upstreamEnded);
    client.on('error', () => {});
    client.on('close', () => {
      pairs.delete(pair);
      if (!pair.held) upstream.destroy();
    });
  });
  const port = await freePort();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, RELAY_HOST, resolve);
  });
  const counted = (start, held) => [...pairs].filter((pair) => pair.held === held && (pair.firstLine || '').startsWith(start)).length;
  return {
    origin: `http://${RELAY_HOST}:${port}`,
    // Black-holes the connections open now for which `which(firstRequestLine)` holds: from then
    // on nothing passes either way and neither side is closed. A held connection that the server
    // has closed meanwhile is reset when the browser writes to it again, as the server's system
    // answers a segment for a connection it no longer has.
    hold(which = () => true) {
      let held = 0;
      for (const pair of pairs) {
        if (pair.held || !which(pair.firstLine || '')) continue;
        pair.held = true;
        held += 1;
      }
      return held;
    },
    // Resets every connection open now, held ones too, on both sides.
    reset() {
      for (const pair of pairs) {
        pair.client.resetAndDestroy();
        pair.upstream.destroy();
      }
    },
    // While `on`, a new connection is reset as soon as it is taken, as by a port nothing listens on.
    refuse(on) { refusing = on; },
    // From now on a new connection whose first request line fails `which` is taken and held
    // unanswered for good; the others are forwarded.
    admit(which) { admitted = which; },
    // The connections open now whose first request line starts with `start`, not held or held.
    liveRequests(start) { return counted(start, false); },
    heldRequests(start) { return counted(start, true); },
    async close() {
      for (const pair of pairs) { pair.client.destroy(); pair.upstream.destroy(); }
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
