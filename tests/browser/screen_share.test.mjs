// The screen share in Chromium against the real server: a sharing computer on "/screen", a
// scripture console that previews and projects it, and a display page that shows it. Each page
// has a browser of its own (its own cookies). Chromium's fake capture gives a moving test picture
// and a tone, so the share carries sound.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { screenshotPath, settlesTo, startServer, waitFor } from './real_server.mjs';

const MEDIA_ARGS = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--allow-loopback-in-peer-connection'];
const COMMAND = '/screen/api/command';

// Every command a page sends, recorded when it is sent, so a key press can be checked at once.
function recordCommands() {
  window.screenCommands = [];
  const send = window.fetch.bind(window);
  window.fetch = function (input, options) {
    if (String(input).endsWith('/screen/api/command') && options && typeof options.body === 'string') {
      window.screenCommands.push(JSON.parse(options.body));
    }
    return send(input, options);
  };
}

// Headless Chromium lets every page play sound, whatever its autoplay switch says; the display
// page is given the desktop rule instead: no sound before the viewer has pressed on the page.
function blockSoundUntilPressed() {
  let pressed = false;
  window.addEventListener('pointerdown', (event) => { if (event.isTrusted) pressed = true; }, true);
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (this.muted || pressed) return play.call(this);
    this.pause();
    return Promise.reject(new DOMException('play() needs a user gesture', 'NotAllowedError'));
  };
}

let server;
let password;
let source;
let consolePage;
let display;

async function shareStatus() {
  const reply = await fetch(`${server.origin}/screen/api/status`);
  assert.equal(reply.status, 200);
  return reply.json();
}

async function commands(page, action) {
  return page.evaluate((name) => window.screenCommands.filter((body) => body.action === name), action);
}

async function waitForStatus(check, what) {
  return waitFor(async () => { const status = await shareStatus(); return check(status) ? status : null; }, what);
}

async function openSource() {
  const context = await server.browser({ args: MEDIA_ARGS });
  const page = await server.open(context, '/screen', { init: recordCommands });
  await page.getByRole('button', { name: '登录共享' }).waitFor();
  return page;
}

async function logIn(page, text) {
  await page.locator('#screenSharePassword').fill(text);
  await page.getByRole('button', { name: '登录共享' }).click();
}

function panel(page) { return page.locator('.screen-share-panel'); }

async function videoPlays(page, selector) {
  await page.waitForFunction((css) => {
    const video = document.querySelector(css);
    return !!video && !!video.srcObject && video.readyState >= 2 && video.videoWidth > 0;
  }, selector);
}

describe('screen share', () => {
  before(async () => {
    server = await startServer();
    const reply = await fetch(`${server.origin}/screen/api/config`);
    password = (await reply.json()).password;
    assert.match(password, /^[A-Za-z0-9]{8}$/);
    consolePage = await server.console(await server.browser({ args: MEDIA_ARGS }), { init: recordCommands });
    const displayContext = await server.browser({ args: MEDIA_ARGS });
    await displayContext.addInitScript(blockSoundUntilPressed);
    display = await server.open(displayContext, '/display', { init: recordCommands });
    await display.waitForFunction(() => typeof window.corvaleScreenState === 'function' && document.documentElement.hasAttribute('data-anim'));
  });

  after(async () => {
    for (const page of [source, consolePage, display]) if (page) assert.deepEqual(page.pageErrors, []);
    await server.close();
  });

  test('the scripture console hands every snapshot\'s share and black flag to the screen-share hook', async () => {
    await consolePage.evaluate(() => {
      window.handedScreenStates = [];
      const hook = window.corvaleScreenState;
      window.corvaleScreenState = function (state, black) { window.handedScreenStates.push({ state, black }); return hook(state, black); };
    });
    await server.postJson('/api/black', { on: true });
    const handed = await waitFor(() => consolePage.evaluate(() => window.handedScreenStates.find((entry) => entry.black === true)),
      'a snapshot with the black screen');
    assert.equal(handed.state.source, '');
    assert.match(handed.state.session, /^[0-9a-f]{16}$/);
    await server.postJson('/api/black', { on: false });
    await waitFor(() => consolePage.evaluate(() => window.handedScreenStates.some((entry) => entry.black === false)),
      'a snapshot with the screen lit');
  });

  test('the sharing page logs in, shares, and a console with its panel closed previews it', async () => {
    source = await openSource();
    assert.equal(await source.evaluate(() => document.documentElement.lang), 'zh-Hans');
    assert.equal(await source.title(), '屏幕共享');
    await logIn(source, 'wrong-password');
    await source.getByText('口令错误或格式无效').waitFor();
    await logIn(source, password);
    const share = source.getByRole('button', { name: '共享画面' });
    await share.waitFor();
    assert.equal(await share.isEnabled(), true);
    await share.click();
    await videoPlays(source, '.screen-share-video');
    await source.getByRole('button', { name: '停止共享' }).waitFor();
    const status = await waitForStatus((s) => s.source && s.hasAudio, 'a source with sound');
    assert.equal(status.projecting, false);
    const [join] = await commands(source, 'join');
    assert.deepEqual(join, { action: 'join', role: 'source', hasAudio: true, client: 'source' });

    assert.equal(await panel(consolePage).isHidden(), true);
    await waitFor(async () => (await commands(consolePage, 'join')).some((body) => body.role === 'preview'), 'the console joins as preview');
    await videoPlays(consolePage, '.screen-share-panel video');
    const path = screenshotPath('screen-share-source.png');
    if (path) await source.screenshot({ path });
  });

  test('a second sharing computer sees the share busy and cannot start', async () => {
    const second = await openSource();
    await logIn(second, password);
    await second.getByText('已有电脑正在共享').waitFor();
    const share = second.getByRole('button', { name: '共享画面' });
    await share.waitFor();
    assert.equal(await share.isDisabled(), true);
    assert.deepEqual(await commands(second, 'join'), []);
    assert.deepEqual(second.pageErrors, []);
  });

  test('Shift+P toggles the panel; Alt+P starts a projection and never stops it', async () => {
    await consolePage.locator('body').click({ position: { x: 600, y: 400 } });
    await consolePage.keyboard.press('Shift+P');
    await panel(consolePage).waitFor();
    await consolePage.getByText('画面已连接 · 仅预览').waitFor();
    const path = screenshotPath('screen-share-console-panel.png');
    if (path) await consolePage.screenshot({ path });
    await consolePage.keyboard.press('Shift+P');
    await panel(consolePage).waitFor({ state: 'hidden' });

    await consolePage.keyboard.press('Alt+P');
    await settlesTo(async () => (await commands(consolePage, 'project')).map((body) => body.enabled), [true]);
    await waitForStatus((s) => s.projecting, 'the share projected');
    await consolePage.waitForFunction(() => document.getElementById('screenShareButton').classList.contains('active'));
    await consolePage.keyboard.press('Alt+P');
    await settlesTo(async () => (await commands(consolePage, 'project')).map((body) => body.enabled), [true]);
    assert.equal((await shareStatus()).projecting, true);
  });

  test('the display shows the projected share over the whole window, muted under the sound button when sound is blocked', async () => {
    await videoPlays(display, '.screen-share-output');
    const box = await display.locator('.screen-share-output').boundingBox();
    assert.deepEqual(box, { x: 0, y: 0, width: 1280, height: 720 });
    const button = display.getByRole('button', { name: '点击开启声音' });
    await button.waitFor();
    assert.equal(await display.evaluate(() => document.querySelector('.screen-share-output').muted), true);
    const path = screenshotPath('screen-share-display.png');
    if (path) await display.screenshot({ path });
    await button.click();
    await display.waitForFunction(() => {
      const video = document.querySelector('.screen-share-output');
      return !video.muted && !video.paused;
    });
    await button.waitFor({ state: 'hidden' });
  });

  test('releasing the volume slider sends one volume change', async () => {
    await consolePage.keyboard.press('Shift+P');
    const slider = panel(consolePage).locator('input[type="range"]');
    await slider.waitFor();
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await consolePage.mouse.move(box.x + box.width - 2, y);
    await consolePage.mouse.down();
    for (const share of [0.8, 0.6, 0.45]) await consolePage.mouse.move(box.x + box.width * share, y);
    assert.deepEqual(await commands(consolePage, 'volume'), []);
    await consolePage.mouse.up();
    const sent = await commands(consolePage, 'volume');
    assert.equal(sent.length, 1);
    assert.ok(Number.isInteger(sent[0].volume) && sent[0].volume > 30 && sent[0].volume < 60, JSON.stringify(sent));
    await waitForStatus((s) => s.audioVolume === sent[0].volume, 'the new volume in the live state');
    await display.waitForFunction((volume) => Math.abs(document.querySelector('.screen-share-output').volume - volume / 100) < 1e-6,
      sent[0].volume);
  });

  test('Escape closes the panel, then the intercom, and only then stops the projection', async () => {
    assert.equal(await panel(consolePage).isVisible(), true);
    await consolePage.locator('#books').click();
    await consolePage.evaluate(() => {
      window.intercomAnswers = [true];
      window.corvaleIntercomEscape = () => (window.intercomAnswers.length ? window.intercomAnswers.shift() : false);
    });
    await consolePage.keyboard.press('Escape');
    await panel(consolePage).waitFor({ state: 'hidden' });
    assert.deepEqual(await consolePage.evaluate(() => window.intercomAnswers), [true]);
    await consolePage.keyboard.press('Escape');
    await settlesTo(() => consolePage.evaluate(() => window.intercomAnswers), []);
    assert.deepEqual((await commands(consolePage, 'project')).map((body) => body.enabled), [true]);
    await consolePage.keyboard.press('Escape');
    await settlesTo(async () => (await commands(consolePage, 'project')).map((body) => body.enabled), [true, false]);
    await waitForStatus((s) => !s.projecting && s.source, 'the projection stopped, the share kept');
    await display.locator('.screen-share-output').waitFor({ state: 'hidden' });
  });

  test('"Project" shows the share on the display and a shown verse takes it away again', async () => {
    await consolePage.keyboard.press('Shift+P');
    const project = panel(consolePage).getByRole('button', { name: '投屏' });
    await project.click();
    await panel(consolePage).getByRole('button', { name: '停止投屏' }).waitFor();
    await videoPlays(display, '.screen-share-output');
    assert.equal(await display.locator('.screen-share-output').isVisible(), true);
    await server.postJson('/api/show', { ids: [1] });
    await display.locator('.screen-share-output').waitFor({ state: 'hidden' });
    const status = await waitForStatus((s) => !s.projecting, 'the projection stopped by the verse');
    assert.notEqual(status.source, '');
    await panel(consolePage).getByRole('button', { name: '投屏' }).waitFor();
    await display.waitForFunction(() => document.getElementById('verse').textContent.trim() !== '');
  });

  test('an older state changes nothing; a state of another server run drops the preview without a leave', async () => {
    const current = await shareStatus();
    const joins = (await commands(consolePage, 'join')).length;
    const leaves = (await commands(consolePage, 'leave')).length;
    await consolePage.evaluate((state) => window.corvaleScreenState({ ...state, source: '', revision: state.revision - 1 }, false), current);
    await panel(consolePage).getByRole('button', { name: '投屏' }).waitFor();
    assert.equal(await panel(consolePage).getByText('等待电脑共享画面').count(), 0);
    await consolePage.evaluate((state) => window.corvaleScreenState({ ...state, source: '', revision: 0, session: 'ffffffffffffffff' }, false),
      current);
    await panel(consolePage).getByText('等待电脑共享画面').waitFor();
    assert.equal((await commands(consolePage, 'leave')).length, leaves);
    // The next live state comes from the real run again: the console joins anew. It must be a
    // change, since a page is not sent the same state twice.
    await server.postJson('/api/black', { on: true });
    await waitFor(async () => (await commands(consolePage, 'join')).length > joins, 'the console joins again');
    await server.postJson('/api/black', { on: false });
    await videoPlays(consolePage, '.screen-share-panel video');
  });

  test('the browser\'s own stop control ends the share: the source and the console leave', async () => {
    const leaves = (await commands(consolePage, 'leave')).length;
    await source.evaluate(() => document.querySelector('.screen-share-video').srcObject.getVideoTracks()[0].dispatchEvent(new Event('ended')));
    await source.getByRole('button', { name: '共享画面' }).waitFor();
    assert.equal((await commands(source, 'leave')).length, 1);
    await waitForStatus((s) => !s.source, 'no source');
    await waitFor(async () => (await commands(consolePage, 'leave')).length > leaves, 'the console leaves');
    await consolePage.getByText('等待电脑共享画面').waitFor();
  });

  test('the lyrics console has the panel too, and its Escape closes the panel before it blacks the screen', async () => {
    const lyrics = await server.open(await server.browser(), '/lyrics');
    await lyrics.waitForFunction(() => window.corvaleLocalReady);
    await lyrics.evaluate(() => window.corvaleLocalReady);
    await lyrics.keyboard.press('Shift+P');
    await panel(lyrics).getByText('等待电脑共享画面').waitFor();
    await lyrics.keyboard.press('Escape');
    await panel(lyrics).waitFor({ state: 'hidden' });
    assert.deepEqual(lyrics.posts.filter((post) => post.path === '/api/black'), []);
    await lyrics.keyboard.press('Escape');
    await waitFor(() => lyrics.posts.some((post) => post.path === '/api/black'), 'Escape blacks the screen');
    assert.deepEqual(lyrics.pageErrors, []);
  });
});
