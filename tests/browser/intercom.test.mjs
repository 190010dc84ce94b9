// The intercom in Chromium against the real server over its own TLS listener: two standalone
// pages talking push-to-talk with fake microphones, the console panel and its shortcuts, the
// automatic join of console tabs, and giving up after the rejoins fail.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { MEDIA_ARGS, postsTo, screenshotPath, settlesTo, startIntercomServer, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startIntercomServer(); });
after(async () => { if (server) await server.close(); });

// Keeps every peer connection a page makes and counts its offers, for the checks below.
function recordPeers() {
  const Native = window.RTCPeerConnection;
  window.recordedPeers = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      this.offers = 0;
      window.recordedPeers.push(this);
    }

    createOffer(...args) {
      this.offers += 1;
      return super.createOffer(...args);
    }
  };
}

async function mediaBrowser(options = {}) {
  return server.browser({ ...options, args: MEDIA_ARGS });
}

const text = (page, name) => page.textContent(`[data-ic="${name}"]`);

async function joinStandalone(page, name) {
  await page.fill('[data-ic="name"]', name);
  await page.click('[data-ic="join"]');
  await waitFor(async () => (await text(page, 'roomTitle')) && page.isVisible('[data-ic="talk"]'), `${name} joined`);
}

async function ownId(page) {
  return page.evaluate(() => {
    const rows = Array.from(document.querySelectorAll('[data-ic="memberList"] li'));
    const own = rows.find((row) => /\(我\)|\(me\)/.test(row.textContent));
    return own ? own.getAttribute('data-member') : null;
  });
}

// Audio energy received from the first connection of the page so far.
async function receivedEnergy(page) {
  return page.evaluate(async () => {
    const report = await window.recordedPeers[0].getStats();
    let energy = 0;
    report.forEach((entry) => { if (entry.type === 'inbound-rtp' && entry.kind === 'audio') energy = entry.totalAudioEnergy || 0; });
    return energy;
  });
}

const audioMuted = (page) => page.evaluate(() => Array.from(document.querySelectorAll('[data-ic="audio"] audio')).map((audio) => audio.muted));

async function pressTalk(page) {
  const box = await page.locator('[data-ic="talk"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
}

const talkPosts = (page) => postsTo(page, '/intercom/api/command').filter((body) => body && body.action === 'talk');

// The two standalone members stay in the room for the console tests below.
let pageA;
let pageB;

describe('standalone pages', () => {
  before(async () => {
    const pages = [];
    for (const name of ['Desk A', 'Desk B']) {
      const context = await mediaBrowser();
      // The offer waits until one of this page's candidates has gone through, so that the
      // other side gets candidates before the offer and has to keep them.
      let candidateSent;
      const candidate = new Promise((resolve) => { candidateSent = resolve; });
      await context.route('**/intercom/api/command', async (route) => {
        const body = route.request().postDataJSON();
        const kind = body && body.signal ? body.signal.type : '';
        if (kind === 'offer') await candidate;
        try {
          await route.fulfill({ response: await route.fetch() });
        } catch (error) {
          // The page's last "leave" may still be on its way when its browser closes at the end.
          if (/disposed|closed|failed to find browser context/i.test(String(error))) return;
          throw error;
        }
        if (kind === 'candidate') candidateSent();
      });
      const page = await server.open(context, '/intercom', { init: recordPeers });
      await waitFor(async () => (await text(page, 'status')) === '尚未加入对讲', `${name}: status read`);
      await joinStandalone(page, name);
      pages.push(page);
    }
    [pageA, pageB] = pages;
  });

  test('the page is Chinese for a zh-CN browser and names the room', async () => {
    assert.equal(await pageA.evaluate(() => document.documentElement.lang), 'zh-Hans');
    assert.equal(await pageA.title(), `Corvale Dock · 对讲机 · ${server.port}`);
    assert.equal(await pageA.locator('[data-ic="close"]').isVisible(), false);
    assert.equal(await pageA.locator('[data-ic="share"]').isVisible(), false);
    assert.equal(await pageA.locator('#intercomSpeakerToast').count(), 0);
  });

  test('both audio connections connect, the lower id offers and senders are capped at 32000 bit/s', async () => {
    for (const page of [pageA, pageB]) {
      await waitFor(async () => (await text(page, 'connection')).startsWith('1/1'), 'audio connected', 20000);
      await waitFor(async () => (await text(page, 'status')) === '已加入 · 等待或按住说话', 'status connected', 20000);
      assert.equal(await page.locator('[data-ic="members"]').textContent(), '在线 2/12 人');
    }
    const [idA, idB] = [await ownId(pageA), await ownId(pageB)];
    assert.match(idA, /^[0-9a-f]{16}$/);
    const offers = async (page) => page.evaluate(() => window.recordedPeers.map((pc) => pc.offers));
    assert.deepEqual(await offers(pageA), [idA < idB ? 1 : 0]);
    assert.deepEqual(await offers(pageB), [idB < idA ? 1 : 0]);
    for (const page of [pageA, pageB]) {
      const limits = await page.evaluate(() => window.recordedPeers[0].getSenders()
        .map((sender) => sender.getParameters().encodings.map((encoding) => encoding.maxBitrate)));
      assert.deepEqual(limits, [[32000]]);
      // The held candidates were added, so nobody had to reconnect.
      assert.equal(postsTo(page, '/intercom/api/join').length, 1);
    }
    // The first statistics after the connection tell that it runs directly, with no relay.
    for (const page of [pageA, pageB]) {
      await waitFor(async () => (await text(page, 'connection')) === '1/1 · 直连 1', 'the path is known', 10000);
      assert.match(await text(page, 'memberList'), /直连/);
    }
    const path = screenshotPath('intercom-standalone-zh.png');
    if (path) await pageA.screenshot({ path });
  });

  test('holding talk shows the speaker on the other page, and only the floor holder is heard', async () => {
    assert.deepEqual(await audioMuted(pageB), [true]);
    const before = await receivedEnergy(pageB);
    await pressTalk(pageA);
    await waitFor(async () => (await text(pageB, 'speaker')) === 'Desk A · 正在说话', 'B shows the speaker');
    assert.equal(await pageA.getAttribute('[data-ic="talk"]', 'aria-label'), '正在说话');
    await waitFor(async () => (await audioMuted(pageB))[0] === false, 'B plays A');
    assert.deepEqual(await audioMuted(pageA), [true], 'A does not play B, who does not hold the floor');
    await waitFor(async () => (await receivedEnergy(pageB)) > before + 0.001, 'B receives sound from A', 10000);

    // B's press while A speaks is refused: busy, no microphone and no release.
    const releasesBefore = talkPosts(pageB).filter((body) => body.down === false).length;
    await pressTalk(pageB);
    await waitFor(async () => (await text(pageB, 'status')) === '其他人正在说话，请松开后重试', 'B is busy');
    await pageB.mouse.up();
    assert.equal(await pageB.evaluate(() => document.querySelector('[data-ic="talk"]').classList.contains('speaking')), false);
    assert.equal(talkPosts(pageB).filter((body) => body.down === false).length, releasesBefore);

    await pageA.mouse.up();
    await waitFor(async () => (await text(pageB, 'speaker')) === '当前无人说话', 'the floor is free');
    assert.deepEqual(await audioMuted(pageB), [true]);
    const presses = talkPosts(pageA).map((body) => body.sequence);
    assert.ok(presses.length === 2 && presses[1] > presses[0], `sequences rise: ${presses}`);
  });

  test('a phone gets a numbered default name and keeps it', async () => {
    const context = await mediaBrowser();
    const phone = () => Object.defineProperty(navigator, 'userAgent', {
      get: () => 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148' });
    const page = await server.open(context, '/intercom', { init: phone });
    const name = await page.inputValue('[data-ic="name"]');
    assert.match(name, /^手机-\d{4}$/);
    await page.reload();
    assert.equal(await page.inputValue('[data-ic="name"]'), name);
    await context.close();
  });
});

test('a device on the network signs in with the intercom password and joins', async () => {
  const context = await server.browser({ args: MEDIA_ARGS, headers: { 'X-Real-IP': '192.168.1.60', 'X-Forwarded-Proto': 'https' } });
  const page = await server.open(context, '/intercom');
  await waitFor(() => page.isVisible('[data-ic="password"]'), 'the login form is shown');
  assert.equal(await page.isVisible('[data-ic="loginButton"]'), false, 'the join button logs in');
  await page.fill('[data-ic="name"]', 'Usher');
  await page.fill('[data-ic="password"]', 'wrong-password');
  await page.press('[data-ic="password"]', 'Enter');
  await waitFor(async () => (await text(page, 'passwordError')) === '口令错误或格式不符（8–128位英文字符）', 'the error is under the field');
  assert.equal(await text(page, 'status'), '尚未加入对讲');
  assert.equal(await page.getAttribute('[data-ic="password"]', 'aria-invalid'), 'true');
  await page.fill('[data-ic="password"]', 'Abcdefgh1');
  await page.click('[data-ic="join"]');
  await waitFor(() => page.isVisible('[data-ic="talk"]'), 'joined after the login');
  assert.equal(await page.isVisible('[data-ic="login"]'), false);
  assert.deepEqual(postsTo(page, '/intercom/api/login'), [{ password: 'wrong-password' }, { password: 'Abcdefgh1' }]);
  await page.click('[data-ic="leave"]');
  await waitFor(async () => (await text(page, 'status')) === '尚未加入对讲', 'left');
  await context.close();
});

describe('console panel', () => {
  let context;
  let first;
  let second;
  before(async () => {
    context = await mediaBrowser();
    first = await server.console(context);
    await waitFor(() => first.isVisible('.intercom-compact'), 'the first console joined by itself', 20000).catch(async (error) => {
      // What the panel says tells a refused join from one that never started.
      assert.fail(`${error.message}; the panel says: ${await first.textContent('[data-ic="status"]').catch(() => '(unreadable)')}`);
    });
    second = await server.console(context);
  });

  test('the toolbar leads the header and the notice and escape hook are in place', async () => {
    const layout = await first.evaluate(() => {
      const group = document.querySelector('.hright').firstElementChild;
      return {
        toolbar: group.className,
        compact: !!group.querySelector('.intercom-compact'),
        trigger: !!group.querySelector('.panel-trigger.intercom-trigger'),
        notice: document.getElementById('intercomSpeakerToast').parentElement === document.body,
        panel: document.querySelector('.intercom-panel').parentElement === document.body,
        escape: typeof window.corvaleIntercomEscape,
      };
    });
    assert.deepEqual(layout, { toolbar: 'intercom-toolbar', compact: true, trigger: true, notice: true, panel: true, escape: 'function' });
  });

  test('the speaker notice names whoever holds the floor', async () => {
    const notice = () => first.evaluate(() => {
      const node = document.getElementById('intercomSpeakerToast');
      return node.classList.contains('show') ? node.textContent : '';
    });
    await pressTalk(pageA);
    await waitFor(async () => (await notice()) === 'Desk A · 正在说话', 'the console shows the speaker');
    assert.match(await first.getAttribute('.intercom-compact', 'title'), /^Desk A · 正在说话\n/);
    await pageA.mouse.up();
    await waitFor(async () => (await notice()) === '', 'the notice goes with the floor');
  });

  test('of two console tabs only one joins by itself', async () => {
    // The second tab waits in the queue of the lock that the first one holds.
    const lock = () => second.evaluate(async () => {
      const { held, pending } = await navigator.locks.query();
      const intercom = (list) => list.map((entry) => entry.name).filter((name) => name.startsWith('corvale-intercom-'));
      return { held: intercom(held), pending: intercom(pending) };
    });
    await waitFor(async () => (await lock()).pending.length === 1, 'the second tab waits for the lock');
    assert.deepEqual(await lock(), { held: ['corvale-intercom-auto:/intercom'], pending: ['corvale-intercom-auto:/intercom'] });
    assert.equal(postsTo(first, '/intercom/api/join').length, 1);
    assert.equal(postsTo(second, '/intercom/api/join').length, 0);
    assert.equal(await second.isVisible('.intercom-compact'), false);
  });

  test('backslash talks outside text fields and types inside them; Shift+\\ toggles the panel', async () => {
    await first.bringToFront();
    await waitFor(() => first.evaluate(() => !document.querySelector('.intercom-compact').disabled), 'talk is possible', 20000);
    await first.evaluate(() => document.activeElement && document.activeElement.blur());
    await first.keyboard.down('Backslash');
    await waitFor(() => talkPosts(first).some((body) => body.down === true), 'the press went out');
    await first.keyboard.up('Backslash');
    await waitFor(() => talkPosts(first).some((body) => body.down === false), 'the release went out');
    const sent = talkPosts(first).length;
    await first.focus('#favFilter');
    await first.keyboard.press('Backslash');
    await settlesTo(() => first.inputValue('#favFilter'), '\\');
    assert.equal(talkPosts(first).length, sent);
    await first.fill('#favFilter', '');
    await first.evaluate(() => document.activeElement.blur());
    await first.keyboard.press('Shift+Backslash');
    await waitFor(() => first.isVisible('.intercom-panel'), 'the panel opens');
    assert.equal(await first.getAttribute('.intercom-trigger', 'aria-expanded'), 'true');
    await first.keyboard.press('Shift+Backslash');
    await waitFor(async () => !(await first.isVisible('.intercom-panel')), 'the panel closes');
  });

  test('Escape closes the audio dialog, then the panel, and the membership stays', async () => {
    await first.click('.intercom-trigger');
    await waitFor(() => first.isVisible('[data-ic="talk"]'), 'the panel shows the talk button');
    await first.click('[data-ic="audioButton"]');
    await waitFor(() => first.isVisible('[data-ic="audioSettings"]'), 'the audio dialog opens');
    const path = screenshotPath('intercom-console-panel.png');
    if (path) await first.screenshot({ path });
    await first.keyboard.press('Escape');
    await settlesTo(() => first.isVisible('[data-ic="audioSettings"]'), false);
    assert.equal(await first.isVisible('.intercom-panel'), true);
    await first.evaluate(() => document.activeElement.blur());
    await first.keyboard.press('Escape');
    await waitFor(async () => !(await first.isVisible('.intercom-panel')), 'the panel closes');
    assert.equal(await first.isVisible('.intercom-compact'), true);
    assert.equal(postsTo(first, '/api/black').length, 0, 'the console did not black out');
    assert.equal(postsTo(first, '/intercom/api/command').filter((body) => body.action === 'leave').length, 0);
  });

  test('when the joined tab closes, the waiting one joins', async () => {
    await first.close();
    await waitFor(() => second.isVisible('.intercom-compact'), 'the second console joined', 20000);
    assert.equal(postsTo(second, '/intercom/api/join').length, 1);
  });

  after(async () => { await context.close(); });
});

test('after three failed rejoins the status shows the network error', async () => {
  const context = await mediaBrowser();
  const page = await server.open(context, '/intercom');
  await waitFor(async () => (await text(page, 'status')) === '尚未加入对讲', 'status read');
  await joinStandalone(page, 'Runner');
  await context.route('**/intercom/api/**', (route) => route.abort());
  await waitFor(async () => (await text(page, 'status')) === '连接失败，请检查网络后重新加入', 'gave up', 30000);
  assert.equal(await page.evaluate(() => document.querySelector('[data-ic="status"]').classList.contains('error')), true);
  assert.equal(postsTo(page, '/intercom/api/join').length, 4, 'the join and three rejoins');
  assert.equal(await page.isVisible('[data-ic="join"]'), true);
  await context.close();
});

test('the lyrics console carries the same toolbar and panel, and Escape closes it before blacking out', async () => {
  const context = await mediaBrowser();
  const page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  const layout = await page.evaluate(() => ({
    toolbar: document.querySelector('.header-actions').firstElementChild.className,
    notice: document.getElementById('intercomSpeakerToast').parentElement === document.body,
    escape: typeof window.corvaleIntercomEscape,
  }));
  assert.deepEqual(layout, { toolbar: 'intercom-toolbar', notice: true, escape: 'function' });
  await page.click('.intercom-trigger');
  await waitFor(() => page.isVisible('.intercom-panel'), 'the panel opens');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  await waitFor(async () => !(await page.isVisible('.intercom-panel')), 'Escape closes the panel');
  assert.deepEqual(postsTo(page, '/api/black'), []);
  await context.close();
});

test('an operator switches the intercom off and on and changes its password from the panel', async () => {
  const context = await mediaBrowser();
  const page = await server.console(context);
  await waitFor(() => page.isVisible('.intercom-compact'), 'the console joined by itself', 20000);
  await page.click('.intercom-trigger');
  await waitFor(() => page.isVisible('[data-ic="power"]'), 'the operator sees the power button');
  assert.equal(await text(page, 'currentPassword'), 'Abcdefgh1');
  const saves = () => postsTo(page, '/intercom/api/config');

  await page.click('[data-ic="power"]');
  await waitFor(async () => (await text(page, 'status')) === '对讲尚未启用', 'the intercom is off');
  assert.deepEqual(saves(), [{ enabled: false, password: '' }]);
  assert.equal(await page.isVisible('.intercom-compact'), false, 'the console left the room');
  assert.equal(await page.isDisabled('[data-ic="join"]'), true);

  await page.click('[data-ic="editPassword"]');
  await page.fill('[data-ic="newPassword"]', 'short12');
  await page.click('[data-ic="save"]');
  await settlesTo(() => page.evaluate(() => document.querySelector('[data-ic="newPassword"]').validationMessage),
    '8–128位英文字母、数字或英文符号。保存即生效，并断开现有对讲。');
  assert.equal(saves().length, 1, 'a short password is not sent');
  await page.fill('[data-ic="newPassword"]', 'Abcdefgh1');
  await page.click('[data-ic="save"]');
  await waitFor(async () => !(await page.isVisible('[data-ic="passwordForm"]')), 'the form closes after the save');
  assert.deepEqual(saves()[1], { enabled: false, password: 'Abcdefgh1' });

  await page.click('[data-ic="power"]');
  await waitFor(async () => (await page.isVisible('[data-ic="talk"]')), 'switched on, the console joins again by itself', 20000);
  assert.deepEqual(saves()[2], { enabled: true, password: '' });
  await context.close();
});
