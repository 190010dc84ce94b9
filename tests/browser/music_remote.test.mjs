// The music remote page "/music" on a phone-sized touch browser against the real server. A
// scripted player (test code) holds the player role through "/api/audio-remote" over HTTP.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer, waitFor } from './real_server.mjs';

const PHONE_VIEWPORT = { width: 390, height: 844 };
const DESKTOP_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120';
const SHOTS = process.env.CORVALE_SCREENSHOT_DIR || '';

let server;
let password;

const phoneHeaders = (ip) => ({ 'X-Forwarded-For': ip, 'X-Forwarded-Proto': 'https' });

async function call(path, body, headers = {}) {
  const response = await fetch(server.origin + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json', 'User-Agent': DESKTOP_AGENT, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

function lists() {
  return [0, 1, 2].map((list) => ({
    name: `List ${list}`,
    tracks: [0, 1, 2].map((track) => ({ name: `Song ${list}${track}`, duration: 120 })),
  }));
}

// The scripted player: claims once, then reports; each reply may carry a command.
function scriptedPlayer() {
  const player = { trackIndex: -1, ack: 0 };
  const base = { endpointId: 'scripted-player-1', pageId: 'scripted-page-1' };
  player.send = async (action) => {
    const reply = await call('/api/audio-remote', {
      action, ...base, playlists: lists(), playlistIndex: 0, trackIndex: player.trackIndex, ackCommandSeq: player.ack,
      mode: 'sequential',
    });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.audioRemote;
  };
  return player;
}

async function phone({ locale = 'en-US', ip = '192.168.1.50' } = {}) {
  const context = await server.browser({ locale, viewport: PHONE_VIEWPORT, hasTouch: true, headers: phoneHeaders(ip) });
  const page = await server.open(context, '/music');
  await page.waitForSelector('#musicLogin:not([hidden])');
  return page;
}

async function signIn(page, text) {
  await page.fill('#musicPassword', text);
  await page.click('#musicLoginButton');
}

async function errorLine(page, wanted) {
  await waitFor(() => page.evaluate((text) => document.getElementById('musicLoginError').textContent === text, wanted),
    `login error "${wanted}"`);
}

describe('music remote page', () => {
  before(async () => {
    server = await startServer();
    password = (await call('/music/api/config')).body.password;
  });
  after(async () => { await server.close(); });

  test('a phone signs in, sees the player and drives it', async () => {
    const page = await phone();
    assert.equal(await page.title(), 'Music Remote');
    await errorLine(page, 'Sign in first');
    assert.equal(await page.textContent('#musicLoginButton'), 'Sign in');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/music-login.png` });

    await signIn(page, 'wrong-password');
    await errorLine(page, 'Incorrect password');

    const player = scriptedPlayer();
    await player.send('claim');
    await signIn(page, password);
    await page.waitForSelector('#audioPanelOverlay.on');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#audioPlaylists button').length === 3), 'three lists');
    assert.equal(await page.evaluate(() => document.getElementById('audioPanel').classList.contains('remote')), true);
    assert.equal(await page.isVisible('.audio-panel-footer'), false);
    assert.equal(await page.isVisible('#audioFiles'), false);

    await page.click('button[data-audio-command="next"]');
    const carried = await waitFor(async () => {
      const record = await player.send('state');
      return record.command && record.command.name === 'next' ? record : null;
    }, 'the next report carries the command');
    player.trackIndex = 0;
    player.ack = carried.commandSeq;
    const acknowledged = await player.send('state');
    assert.equal(acknowledged.command, null);
    await waitFor(() => page.evaluate(() => {
      const current = document.querySelector('#audioTracks li.current');
      return current && current.textContent.includes('Song 00');
    }), 'the phone shows the new track');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/music-remote.png` });

    // Polling about once a second, paused while hidden.
    const count = () => page.evaluate(() => performance.getEntriesByType('resource')
      .filter((entry) => entry.name.includes('/music/api/state')).length);
    const before = await count();
    await page.waitForTimeout(2500);
    const polled = (await count()) - before;
    assert.ok(polled >= 1 && polled <= 4, `polls in 2.5 s: ${polled}`);
    const setHidden = (hidden) => page.evaluate((value) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await page.waitForTimeout(200);  // an answer already on its way may still land
    const hiddenFrom = await count();
    await page.waitForTimeout(2500);
    assert.equal(await count(), hiddenFrom, 'a hidden page does not poll');
    await setHidden(false);
    await waitFor(async () => (await count()) > hiddenFrom, 'shown again, it polls at once', 500);

    // An answer in flight when the phone signs out changes nothing.
    await page.route('**/music/api/state', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 600));
      await route.continue();
    });
    await page.waitForTimeout(1200);
    await page.click('#audioPanelClose');
    await page.waitForSelector('#musicLogin:not([hidden])');
    await page.waitForTimeout(1500);
    assert.equal(await page.evaluate(() => document.getElementById('audioPanelOverlay').classList.contains('on')), false);
    assert.equal(await page.isVisible('#musicLogin'), true);
    assert.equal((await call('/music/api/state', undefined, phoneHeaders('192.168.1.50'))).status, 401);
    await page.unroute('**/music/api/state');
    assert.deepEqual(page.pageErrors, []);
  });

  test('the remote switched off, in Chinese and Traditional Chinese', async () => {
    const traditional = await phone({ locale: 'zh-TW', ip: '192.168.1.52' });
    assert.equal(await traditional.textContent('#musicLoginButton'), '登入遙控');
    assert.equal(await traditional.title(), '音樂遙控');

    assert.equal((await call('/music/api/config', { enabled: false, password: '' })).status, 200);
    try {
      const page = await phone({ locale: 'zh-CN', ip: '192.168.1.53' });
      await errorLine(page, '音乐遥控已关闭');
      await signIn(page, password);
      await errorLine(page, '音乐遥控已关闭');
    } finally {
      assert.equal((await call('/music/api/config', { enabled: true, password: '' })).status, 200);
    }
  });

  test('ten wrong passwords block the form, also after a reload', async () => {
    const page = await phone({ ip: '192.168.1.54' });
    for (let attempt = 0; attempt < 10; attempt += 1) {
      await page.waitForSelector('#musicLoginButton:not([disabled])');
      await signIn(page, `wrong-pass-${attempt}`);
      if (attempt < 9) await errorLine(page, 'Incorrect password');
    }
    await waitFor(() => page.evaluate(() => document.getElementById('musicLoginButton').disabled &&
      /Retry in/.test(document.getElementById('musicLoginError').textContent)), 'the cool-down blocks the form');
    await page.reload();
    await waitFor(() => page.evaluate(() => document.getElementById('musicLoginButton').disabled &&
      document.getElementById('musicPassword').disabled), 'still blocked after a reload');
  });

  test('the touch slider snaps, does not scroll and finishes once', async () => {
    const player = scriptedPlayer();
    await player.send('claim');
    const page = await phone({ ip: '192.168.1.55' });
    await signIn(page, password);
    await page.waitForSelector('#audioPanelOverlay.on');
    await waitFor(() => page.evaluate(() => !document.getElementById('audioVolume').disabled), 'the slider is live');
    assert.equal(await page.getAttribute('#audioVolume', 'data-touch-range-bound'), '1');
    const box = await page.locator('#audioVolume').boundingBox();
    const y = box.y + box.height / 2;
    const scrollBefore = await page.evaluate(() => [window.scrollY, document.getElementById('audioPanel').scrollTop]);
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, x) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }],
    });
    await touch('touchStart', box.x + box.width * 0.9);
    await touch('touchMove', box.x + box.width * 0.6);
    await touch('touchMove', box.x + box.width * 0.33);
    await touch('touchEnd');
    await waitFor(async () => {
      const commands = page.posts.filter((post) => post.path === '/music/api/command' && post.body.command === 'volume');
      return commands.length === 1;
    }, 'one volume command');
    await page.waitForTimeout(300);
    const volumes = page.posts.filter((post) => post.path === '/music/api/command' && post.body.command === 'volume');
    assert.equal(volumes.length, 1, JSON.stringify(volumes));
    const value = volumes[0].body.value;
    assert.ok(Math.abs(value / 0.05 - Math.round(value / 0.05)) < 1e-9, `snapped to the step: ${value}`);
    assert.ok(value > 0.2 && value < 0.5, `follows the finger: ${value}`);
    assert.deepEqual(await page.evaluate(() => [window.scrollY, document.getElementById('audioPanel').scrollTop]), scrollBefore);


    // A slider of its own: the step snaps, onFinish runs once, a second binding does nothing.
    await page.evaluate(() => {
      const probe = document.createElement('input');
      Object.assign(probe, { type: 'range', id: 'probe', min: '0', max: '10', step: '2', value: '0' });
      probe.style.cssText = 'width: 300px; touch-action: none';
      document.getElementById('audioPanel').prepend(probe);
      window.finishes = 0;
      window.secondFinishes = 0;
      window.bindTouchRange(probe, null, () => { window.finishes += 1; });
      window.bindTouchRange(probe, null, () => { window.secondFinishes += 1; });
    });
    const probe = await page.locator('#probe').boundingBox();
    const py = probe.y + probe.height / 2;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: probe.x + probe.width * 0.1, y: py, id: 2 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: probe.x + probe.width * 0.47, y: py + 60, id: 2 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await waitFor(() => page.evaluate(() => window.finishes === 1), 'onFinish ran');
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => [window.finishes, window.secondFinishes, document.getElementById('probe').value,
      document.getElementById('probe').dataset.touchRangeBound]), [1, 0, '4', '1']);
    assert.deepEqual(await page.evaluate(() => [window.scrollY, document.getElementById('audioPanel').scrollTop]), scrollBefore);
  });
});
