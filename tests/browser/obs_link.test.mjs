// The OBS scene link of the scripture console against the real server and a stand-in OBS on
// loopback: the handshake with and without a password, the saved settings, the switching rules,
// the failures and retries, and what starts a switch.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { expectedAnswer, startObs } from './obs_stand_in.mjs';
import { postsTo, settlesTo, startServer, takeToast, timeLimit, toastsShown, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startServer({ firstStart: true }); });
after(async () => { if (server) await server.close(); });

// Focus is driven by the test (every headless page counts as focused), every WebSocket the
// page opens is counted, and every message OBS sends it is kept once the page has it.
function pageSeams() {
  let focused = true;
  document.hasFocus = () => focused;
  window.setTestFocus = (value) => { focused = value; window.dispatchEvent(new Event(value ? 'focus' : 'blur')); };
  const Native = window.WebSocket;
  window.openedSockets = [];
  window.openedAt = [];
  window.obsMessages = [];
  window.WebSocket = function (url, protocols) {
    window.openedSockets.push(String(url));
    window.openedAt.push(Date.now());
    const socket = new Native(url, protocols);
    socket.addEventListener('message', (event) => {
      try { window.obsMessages.push(JSON.parse(event.data)); } catch { window.obsMessages.push(null); }
    });
    return socket;
  };
  window.WebSocket.prototype = Native.prototype;
}

const BASE = { enabled: true, address: '127.0.0.1', port: '4455', password: '', scene: 'Sermon', destination: 'preview',
  showSource: false, source: '', sourceId: -1 };

async function saveSettings(page, settings) {
  const status = await page.evaluate(async (obsScene) => {
    const response = await fetch(window.corvalePath('/api/config'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ obsScene }) });
    return response.status;
  }, settings);
  assert.equal(status, 200);
}

async function statusText(page) { return page.textContent('#obsSceneStatus'); }
async function errorText(page) { return page.textContent('#obsSceneError'); }
async function waitStatus(page, text, ms) { await waitFor(async () => (await statusText(page)) === text, `status ${text}`, ms); }

async function openConsole(context) {
  const page = await server.console(context, { init: pageSeams });
  await page.waitForFunction(() => !document.getElementById('obsSceneEnabled').disabled);
  return page;
}

async function openedCount(page) { return page.evaluate(() => window.openedSockets.length); }

describe('OBS scene link', () => {
  let context;
  // The page's retry, timeout and notice timers run on a clock the test moves here, so a check
  // that nothing more happens gives the page its full time without a real wait.
  let clocked;
  let obs;
  before(async () => {
    context = await server.browser();
    clocked = await server.browser();
    await clocked.clock.install();
    obs = await startObs({ password: 'p@ss wörd' });
  });
  after(async () => { await obs.close(); });
  // Every console follows the shared settings, so a page left open by a failed test would connect
  // beside the next test's page and fail it too.
  afterEach(async () => {
    await Promise.all([...context.pages(), ...clocked.pages()].map((page) => page.close()));
  });

  // A console linked to the stand-in with the target "Sermon" and the given changes.
  async function linkedConsole(changes = {}) {
    const page = await openConsole(context);
    await saveSettings(page, { ...BASE, port: String(obs.port), password: obs.password, ...changes });
    await waitStatus(page, '已连接 OBS');
    return page;
  }

  test('a password-protected OBS is reached through the settings section and shows as connected', async () => {
    const page = await openConsole(context);
    assert.equal(await statusText(page), '未连接 OBS');
    assert.equal(await page.isHidden('#obsConnectionIndicator'), true);
    await page.click('#gear');
    await page.check('#obsSceneEnabled');
    await page.fill('#obsSceneAddress', '127.0.0.1');
    await page.fill('#obsScenePort', String(obs.port));
    await page.fill('#obsScenePassword', obs.password);
    await page.click('#obsSceneConnect');
    await waitStatus(page, '已连接 OBS');
    await takeToast(page, '已连接 OBS', 'the connected toast');
    assert.deepEqual(await page.evaluate(() => window.openedSockets), [`ws://127.0.0.1:${obs.port}/`]);
    const identify = obs.received.find((m) => m.op === 1);
    assert.equal(identify.d.rpcVersion, 1);
    assert.equal(identify.d.eventSubscriptions, 1167);
    const { salt, challenge } = obs.connections[identify.connection].auth;
    assert.equal(identify.d.authentication, expectedAnswer(obs.password, salt, challenge));
    assert.equal(await page.textContent('#obsSceneConnect'), '刷新场景');
    // The scenes come with OBS's reply to the read that follows the handshake.
    // OBS lists the top scene first; its sceneIndex counts from the bottom.
    await settlesTo(() => page.$$eval('#obsSceneTarget option', (nodes) => nodes.map((n) => n.textContent)),
      ['选择场景', 'Intro', 'Sermon', 'Worship']);
    assert.equal(await errorText(page), '请选择 OBS 场景');
    assert.equal(await page.isVisible('#obsConnectionIndicator'), true);
    assert.equal(await page.getAttribute('#obsConnectionIndicator', 'title'), '切换 OBS 场景 (Alt+X)\n选择场景');
    await page.selectOption('#obsSceneTarget', 'Sermon');
    await settlesTo(() => page.getAttribute('#obsConnectionIndicator', 'title'), '切换 OBS 场景 (Alt+X)\n预览：Sermon');
    if (process.env.CORVALE_SCREENSHOT_DIR) {
      await page.locator('#obsSceneSettings').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(process.env.CORVALE_SCREENSHOT_DIR, 'obs-link-settings.png') });
    }
    await page.close();
  });

  test('a burst of changes is saved once, with the port as text and the source id as an integer', async () => {
    obs.items.Sermon = [
      { sceneItemId: 7, sourceName: 'Lyrics', inputKind: 'browser_source', sceneItemEnabled: true, sceneItemIndex: 0 },
      { sceneItemId: 9, sourceName: 'Lyrics', inputKind: 'browser_source', sceneItemEnabled: true, sceneItemIndex: 1 },
      { sceneItemId: 3, sourceName: 'Camera', inputKind: 'v4l2_input', sceneItemEnabled: true, sceneItemIndex: 2 }];
    const page = await linkedConsole();
    const before = postsTo(page, '/api/config').length;
    await page.click('#gear');
    await page.check('#obsSceneShowSource');
    await page.waitForFunction(() => document.querySelectorAll('#obsSceneSource option').length === 3);
    assert.deepEqual(await page.$$eval('#obsSceneSource option', (nodes) => nodes.map((n) => n.textContent)),
      ['选择浏览器源', 'Lyrics (9)', 'Lyrics (7)']);
    await waitFor(() => postsTo(page, '/api/config').length === before + 1, 'the switch is saved');
    await page.evaluate(() => {
      const destination = document.getElementById('obsSceneDestination');
      destination.value = 'program';
      destination.dispatchEvent(new Event('change'));
      const source = document.getElementById('obsSceneSource');
      source.value = '7';
      source.dispatchEvent(new Event('change'));
    });
    await waitFor(() => postsTo(page, '/api/config').length === before + 2, 'the burst is saved');
    await new Promise((resolve) => setTimeout(resolve, timeLimit(600)));
    const saves = postsTo(page, '/api/config');
    assert.equal(saves.length, before + 2);
    const expected = { ...BASE, address: '127.0.0.1', port: String(obs.port), password: obs.password, destination: 'program',
      showSource: true, source: 'Lyrics', sourceId: 7 };
    assert.deepEqual(saves[before + 1], { obsScene: expected });
    const stored = await page.evaluate(async () => (await fetch(window.corvalePath('/api/obs-scene'))).json());
    assert.deepEqual(stored.config, expected);
    await page.close();
  });

  test('leaving the page closes the socket and sends the pending save', async () => {
    const linked = await linkedConsole();
    const connection = obs.connections[obs.connections.length - 1];
    await linked.goto(server.origin + '/health');
    await waitFor(() => connection.socket.readyState === 3, 'the socket is closed');
    const page = await linkedConsole();
    await page.click('#gear');
    await page.fill('#obsSceneAddress', 'localhost');
    await page.goto(server.origin + '/health');
    await waitFor(async () => (await (await fetch(server.origin + '/api/obs-scene')).json()).config.address === 'localhost',
      'the address typed just before leaving is stored');
    const restore = await openConsole(context);
    await saveSettings(restore, { ...BASE, port: String(obs.port), password: obs.password });
    for (const open of [linked, page, restore]) await open.close();
  });

  test('a second console follows a new revision once and reconnects only when the settings differ', async () => {
    const first = await linkedConsole({ destination: 'program' });
    const second = await openConsole(context);
    await waitStatus(second, '已连接 OBS');
    const drawerRead = first.waitForResponse((r) => r.url().includes('/api/obs-scene'));
    await first.click('#gear');
    await drawerRead;
    const reads = { first: 0, second: 0 };
    first.on('request', (r) => { if (r.url().includes('/api/obs-scene')) reads.first += 1; });
    second.on('request', (r) => { if (r.url().includes('/api/obs-scene')) reads.second += 1; });
    const connections = obs.connections.length;
    await first.selectOption('#obsSceneDestination', 'preview');
    await waitFor(() => reads.second === 1 && obs.connections.length === connections + 1, 'the second console reconnects');
    await waitStatus(second, '已连接 OBS');
    await new Promise((resolve) => setTimeout(resolve, timeLimit(800)));
    assert.equal(reads.first, 1, 'the saving console reads its own revision once');
    assert.equal(reads.second, 1);
    assert.equal(obs.connections.length, connections + 1, 'the saving console keeps its connection');
    assert.equal(await second.inputValue('#obsSceneDestination'), 'preview');
    await first.close();
    await second.close();
  });

  test('what the OBS button sends follows destination, Studio Mode and the browser source', async () => {
    const page = await linkedConsole();
    await page.click('#gear');
    const cases = [
      { name: 'preview without Studio Mode', destination: 'preview', studio: false, preview: 'Intro', program: 'Intro',
        sent: [], error: '预览需开启工作室模式' },
      { name: 'preview with Studio Mode', destination: 'preview', studio: true, preview: 'Intro', program: 'Intro',
        sent: [['SetCurrentPreviewScene', { sceneName: 'Sermon' }]] },
      { name: 'program, target already in preview', destination: 'program', studio: true, preview: 'Sermon', program: 'Intro',
        sent: [['TriggerStudioModeTransition', {}]] },
      { name: 'program without Studio Mode', destination: 'program', studio: false, preview: 'Intro', program: 'Intro',
        sent: [['SetCurrentProgramScene', { sceneName: 'Sermon' }]] },
      { name: 'program already showing the target', destination: 'program', studio: false, preview: 'Intro', program: 'Sermon',
        sent: [] },
      { name: 'hidden browser source', destination: 'program', studio: false, preview: 'Intro', program: 'Intro', source: false,
        sent: [['SetSceneItemEnabled', { sceneName: 'Sermon', sceneItemId: 7, sceneItemEnabled: true }],
          ['SetCurrentProgramScene', { sceneName: 'Sermon' }]] },
      { name: 'removed browser source', destination: 'program', studio: false, preview: 'Intro', program: 'Intro', source: null,
        sent: [], error: '浏览器源已不存在，请重新选择' },
    ];
    for (const c of cases) {
      Object.assign(obs, { studio: c.studio, preview: c.preview, program: c.program });
      const lyrics = { sceneItemId: 7, sourceName: 'Lyrics', inputKind: 'browser_source', sceneItemEnabled: c.source !== false, sceneItemIndex: 0 };
      obs.items.Sermon = c.source === null ? [] : [lyrics];
      await page.selectOption('#obsSceneDestination', c.destination);
      await page.evaluate((on) => {
        const box = document.getElementById('obsSceneShowSource');
        if (box.checked !== on) box.click();
      }, 'source' in c);
      if ('source' in c && c.source !== null) {
        await page.waitForFunction(() => document.querySelector('#obsSceneSource option[value="7"]'));
        await page.selectOption('#obsSceneSource', '7');
      }
      const read = obs.mark();
      await page.click('#obsSceneConnect');
      await waitFor(() => obs.requests(read).some((r) => r.type === 'GetStudioModeEnabled'), 'the scenes are read again');
      await page.waitForFunction(() => !document.getElementById('obsSceneConnect').disabled);
      const mark = obs.mark();
      await page.evaluate(() => document.getElementById('obsConnectionIndicator').click());
      await page.waitForFunction(() => !document.getElementById('obsConnectionIndicator').disabled);
      await new Promise((resolve) => setTimeout(resolve, timeLimit(150)));
      const sent = obs.requests(mark).filter((r) => !r.type.startsWith('Get')).map((r) => [r.type, r.data]);
      assert.deepEqual(sent, c.sent, c.name);
      assert.equal(await errorText(page), c.error || '', c.name);
    }
    await page.close();
  });

  test('focus, Alt+X and a resume from black switch; a snapshot that stays black or shows lyrics does not', async () => {
    Object.assign(obs, { studio: false, program: 'Intro', preview: 'Intro' });
    obs.items.Sermon = [];
    const page = await linkedConsole();
    await page.click('#gear');
    await page.evaluate(() => { const box = document.getElementById('obsSceneShowSource'); if (box.checked) box.click(); });
    await page.selectOption('#obsSceneDestination', 'program');
    await page.click('#closeSet');
    const switches = (mark) => obs.requests(mark).filter((r) => r.type === 'SetCurrentProgramScene').length;
    const step = async (what, action, expected) => {
      const heard = await page.evaluate(() => window.obsMessages.length);
      obs.show('program', 'Intro');
      // The console must know that OBS shows Intro again before the step can ask for a switch.
      await waitFor(() => page.evaluate((from) => window.obsMessages.slice(from).some((message) =>
        message && message.d && message.d.eventType === 'CurrentProgramSceneChanged'), heard), `${what}: OBS shows Intro`);
      const mark = obs.mark();
      await action();
      // A switch that must not come gets the same quiet time; one that must come may follow a
      // pushed state that is still on its way, so it is waited for.
      await new Promise((resolve) => setTimeout(resolve, timeLimit(400)));
      await settlesTo(() => switches(mark), expected, what);
    };
    await step('leaving the page', () => page.evaluate(() => window.setTestFocus(false)), 0);
    await step('coming to the front', () => page.evaluate(() => window.setTestFocus(true)), 1);
    await step('Alt+X', () => page.keyboard.press('Alt+KeyX'), 1);
    await page.focus('#q');
    await step('Alt+X in the search field', () => page.keyboard.press('Alt+KeyX'), 0);
    await page.evaluate(() => document.activeElement.blur());
    const post = (path, body) => page.evaluate(async ({ path, body }) => {
      await fetch(window.corvalePath(path), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    }, { path, body });
    await post('/api/show', { book: 43, chapter: 3, verse: 16, verseTo: 16 });
    await post('/api/black', {});
    await page.waitForFunction(() => liveState.black === true);
    await step('a snapshot that stays black', () => post('/api/style', { font: 90 }), 0);
    await step('resuming the verse', () => post('/api/black', {}), 1);
    await post('/api/black', {});
    await page.waitForFunction(() => liveState.black === true);
    await step('lyrics after black', () => post('/api/clear', {}), 0);
    await page.close();
  });

  test('renaming the target scene in OBS follows it and saves once; a collection change holds switches', async () => {
    const page = await linkedConsole();
    const saves = postsTo(page, '/api/config').length;
    obs.scenes = ['Intro', 'Sermon 2', 'Worship'];
    obs.event('SceneNameChanged', { oldSceneName: 'Sermon', sceneName: 'Sermon 2' });
    await waitFor(() => postsTo(page, '/api/config').length === saves + 1, 'the rename is saved');
    assert.equal(postsTo(page, '/api/config')[saves].obsScene.scene, 'Sermon 2');
    obs.scenes = ['Intro', 'Sermon 2', 'Prayer'];
    obs.event('SceneNameChanged', { oldSceneName: 'Worship', sceneName: 'Prayer' });
    await page.waitForFunction(() => document.querySelector('#obsSceneTarget option[value="Prayer"]'));
    await new Promise((resolve) => setTimeout(resolve, timeLimit(500)));
    assert.equal(postsTo(page, '/api/config').length, saves + 1);
    obs.event('CurrentSceneCollectionChanging', {});
    await page.waitForFunction(() => document.getElementById('obsSceneError').textContent === 'OBS 场景正在载入');
    const mark = obs.mark();
    await page.evaluate(() => { window.setTestFocus(false); window.setTestFocus(true); });
    await new Promise((resolve) => setTimeout(resolve, timeLimit(300)));
    assert.deepEqual(obs.requests(mark).filter((r) => r.type.startsWith('Set')), []);
    obs.event('CurrentSceneCollectionChanged', {});
    await page.waitForFunction(() => document.getElementById('obsSceneError').textContent !== 'OBS 场景正在载入');
    obs.scenes = ['Intro', 'Sermon', 'Worship'];
    await saveSettings(page, { ...BASE, port: String(obs.port), password: obs.password });
    await page.close();
  });

  test('a wrong password ends the attempts until the connect button; a connection back within 5 s shows no toast', async () => {
    const page = await openConsole(clocked);
    await saveSettings(page, { ...BASE, port: String(obs.port), password: obs.password });
    await waitStatus(page, '已连接 OBS');
    const first = await openedCount(page);
    obs.dropAll();
    await waitFor(async () => (await openedCount(page)) === first + 1 && (await statusText(page)) === '已连接 OBS',
      'connected again', 9000);
    // The notice of the loss would come 5 s after the break.
    await page.clock.runFor(5000);
    assert.equal((await toastsShown(page)).includes('OBS 连接已断开'), false);
    const before = obs.connections.length;
    await saveSettings(page, { ...BASE, port: String(obs.port), password: 'wrong' });
    await waitStatus(page, 'OBS 连接失败');
    assert.equal(await errorText(page), 'OBS 密码错误');
    // Counted once the refusal is shown: what follows it must not try again on its own.
    const count = obs.connections.length;
    const opened = await openedCount(page);
    assert.ok(count > before, 'the new password was tried');
    await page.evaluate(() => { window.setTestFocus(false); window.setTestFocus(true); });
    // A retry would come 3 s after the refusal.
    await page.clock.runFor(4000);
    assert.equal(await openedCount(page), opened, 'no retry after a wrong password');
    assert.equal(obs.connections.length, count, 'no retry after a wrong password');
    await page.click('#gear');
    await page.click('#obsSceneConnect');
    await waitFor(() => obs.connections.length === count + 1, 'the connect button tries again');
    await saveSettings(page, { ...BASE, port: String(obs.port), password: obs.password });
    await page.close();
  });

  test('a connection that stays lost is announced once, 5 s after it broke', async () => {
    const passing = await startObs();
    const page = await openConsole(clocked);
    await saveSettings(page, { ...BASE, port: String(passing.port) });
    await waitStatus(page, '已连接 OBS');
    await passing.close();
    await waitFor(async () => (await statusText(page)) !== '已连接 OBS', 'the break is seen');
    await page.clock.runFor(5000);
    await takeToast(page, 'OBS 连接已断开', 'the loss is announced');
    // The retries fail until the cycle ends 30 s after the break; none may announce it again.
    await page.clock.runFor(25000);
    assert.equal((await toastsShown(page)).includes('OBS 连接已断开'), false, 'only once');
    await page.close();
  });

  test('a console over plain HTTP under a LAN name cannot answer the password challenge and does not retry', async () => {
    const local = await linkedConsole();
    await local.close();
    // The LAN name stays on loopback; the password header stands in for a login, since this
    // server refuses POSTs whose Host is not a loopback name on a direct loopback connection.
    const lan = await server.browser({ args: ['--host-resolver-rules=MAP lan.test 127.0.0.1'] });
    await lan.clock.install();
    await lan.setExtraHTTPHeaders({ 'X-Access-Key': server.printedPassword('Access password (consoles)') });
    const page = await lan.newPage();
    await page.addInitScript(pageSeams);
    const count = obs.connections.length;
    await page.goto(`http://lan.test:${server.port}/control`);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    await page.waitForFunction(() => document.getElementById('obsSceneError').textContent === '认证需要 HTTPS 或本机地址');
    // A retry would come 3 s after the failure.
    await page.clock.runFor(4000);
    assert.equal(await openedCount(page), 1, 'no retry');
    assert.equal(obs.connections.length, count + 1, 'no retry');
    assert.equal(obs.received.filter((m) => m.connection === count).length, 0, 'nothing is sent to OBS');
    assert.equal(await statusText(page), 'OBS 连接失败');
    await page.close();
  });

  test('bad endpoints open no socket and are not retried', async () => {
    // A browser of its own whose clock the test moves: a retry would come 3 s after the failure,
    // and running the page's timers past that needs no real wait, however busy the machine.
    const own = await server.browser();
    await own.clock.install();
    try {
      const page = await openConsole(own);
      for (const [address, port] of [['ws://127.0.0.1/?a=1', '4455'], ['127.0.0.1/#top', '4455'], ['ws://me:pw@127.0.0.1', '4455'],
        ['http://127.0.0.1', '4455'], ['127.0.0.1', '0'], ['127.0.0.1', '65536'], ['127.0.0.1', '12a']]) {
        const opened = await page.evaluate(() => window.openedSockets.length);
        await saveSettings(page, { ...BASE, address, port });
        // The fields show the stored settings once the page has taken them, and it tries them at once.
        const stored = (await (await fetch(`${server.origin}/api/obs-scene`)).json()).config;
        await waitFor(() => page.evaluate(([a, p]) => {
          const portField = document.getElementById('obsScenePort');
          // What the field shows for the stored text: a number field shows nothing for "12a".
          const shownPort = Object.assign(document.createElement('input'), { type: portField.type, value: p }).value;
          return document.getElementById('obsSceneAddress').value === a && portField.value === shownPort &&
            document.getElementById('obsSceneError').textContent === 'OBS 地址或端口无效';
        }, [stored.address, stored.port]), `${address} ${port} taken`);
        await page.clock.runFor(3500);
        assert.equal(await page.evaluate(() => window.openedSockets.length), opened, `${address} ${port}`);
        assert.equal(await errorText(page), 'OBS 地址或端口无效');
      }
    } finally {
      await own.close();
    }
  });

  test('a silent OBS times out after 8 s and is tried again every 3 s within one 30 s cycle', async () => {
    const silent = await startObs();
    silent.silent = true;
    const page = await openConsole(clocked);
    await saveSettings(page, { ...BASE, port: String(silent.port) });
    // Each attempt waits 8 s for the handshake and the next starts 3 s after it timed out.
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      await waitFor(() => silent.connections.length === attempt, `attempt ${attempt} reaches OBS`);
      await page.clock.runFor(8000);
      await waitFor(async () => (await errorText(page)) === 'OBS 响应超时', `attempt ${attempt} times out`);
      await page.clock.runFor(3000);
    }
    // The cycle ends 30 s after the first attempt; a fourth would start 3 s after the third failed.
    await page.clock.runFor(4000);
    // The page's clock at each attempt on the silent OBS (the page may first reach the stored one).
    const opened = await page.evaluate((port) => window.openedAt.filter((at, index) =>
      window.openedSockets[index] === `ws://127.0.0.1:${port}/`), silent.port);
    const starts = opened.map((at) => (at - opened[0]) / 1000);
    assert.equal(starts.length, 3, `attempts at ${starts}`);
    assert.equal(silent.connections.length, 3, `attempts at ${starts}`);
    assert.ok(Math.abs(starts[1] - 11) < 1.5 && Math.abs(starts[2] - 22) < 1.5, `attempts at ${starts}`);
    assert.equal(await statusText(page), 'OBS 连接失败');
    await page.close();
    await silent.close();
  });
});

