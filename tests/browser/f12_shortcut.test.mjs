// The F12 shortcuts of the consoles and the display page: against the real server on this
// system (no display windows: the keys are swallowed or left alone, the routes answer
// "windows_only"), and with the Windows flag on, where the pages send the display requests to a
// stand-in and show its answers.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BASE, startHarness } from './harness.mjs';
import { startServer, waitFor } from './real_server.mjs';

// Records, for the last F12 keydown, whether it was prevented and whether any listener after the
// shortcut's own saw it; clicks on the display links are recorded and kept from opening windows.
function recordKeys() {
  window.f12 = { prevented: null, reached: 0, clicks: [], focused: 0 };
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'F12') return;
    window.f12.event = event;
    setTimeout(() => { window.f12.prevented = event.defaultPrevented; });
  }, true);
  document.addEventListener('keydown', (event) => { if (event.key === 'F12') window.f12.reached += 1; });
  document.addEventListener('click', (event) => {
    const id = event.target && event.target.id;
    if (id === 'dispLink' || id === 'lyricsDisplayLink') {
      window.f12.clicks.push(id);
      event.preventDefault();
    }
  }, true);
  window.addEventListener('focus', () => { window.f12.focused += 1; });
}

async function press(page, keys) {
  await page.evaluate(() => { window.f12.prevented = null; window.f12.reached = 0; });
  await page.keyboard.press(keys);
  await page.waitForFunction(() => window.f12.prevented !== null);
  return page.evaluate(() => ({ prevented: window.f12.prevented, reached: window.f12.reached }));
}

async function holdF12(page) {
  await page.evaluate(() => { window.f12.prevented = null; window.f12.reached = 0; });
  await page.keyboard.down('F12');
  await page.keyboard.down('F12');  // the second keydown repeats
  await page.keyboard.up('F12');
  await page.waitForFunction(() => window.f12.prevented !== null);
  return page.evaluate(() => ({ prevented: window.f12.prevented, repeat: window.f12.event.repeat, reached: window.f12.reached }));
}

describe('on this system, with the real server', () => {
  let server;
  let context;
  before(async () => {
    server = await startServer();
    context = await server.browser();
  });
  after(async () => { if (server) await server.close(); });

  test('the pages carry the script with the flag off and no placeholder left', async () => {
    for (const path of ['/control', '/lyrics', '/display']) {
      const html = await (await fetch(server.origin + path)).text();
      assert.match(html, /var windowsFullscreenPlatform = false;/, path);
      assert.ok(!html.includes('__F12_SHORTCUT_JS__') && !html.includes('__WINDOWS_FULLSCREEN_PLATFORM__'), path);
    }
  });

  test('the display routes answer windows_only and the settings report no display windows', async () => {
    const page = await server.console(context);
    const answers = await page.evaluate(async () => {
      const post = async (route, body) => {
        const response = await fetch(route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
        return { status: response.status, body: await response.json() };
      };
      return [await post('/api/windows-display/toggle', {}), await post('/api/windows-display/open', { alternate: true }),
        await post('/api/windows-display/close', {})];
    });
    for (const answer of answers) {
      assert.deepEqual(answer, { status: 400, body: { ok: false, errorCode: 'windows_only', error: '仅 Windows 支持独立全屏展示' } });
    }
    const config = await page.evaluate(async () => (await fetch('/api/config')).json());
    const keys = Object.keys(config);
    assert.deepEqual(keys.slice(-7), ['windowsFullscreenPlatform', 'windowsFullscreenSupported', 'windowsFullscreenMonitors',
      'pptxImportPlatform', 'keynoteImportPlatform', 'keynoteImportSupported', 'keynoteImportError']);
    assert.deepEqual(keys.slice(-7).map((key) => config[key]), [false, false, [], false, false, false, '找不到 macOS 自动化工具']);
    await page.close();
  });

  test('F12 keys on the scripture console', async () => {
    const page = await server.open(context, '/control', { init: recordKeys });
    await page.waitForFunction(() => window.corvaleLocalReady);
    for (const keys of ['F12', 'Shift+F12']) {
      assert.deepEqual(await press(page, keys), { prevented: true, reached: 0 }, keys);
    }
    assert.deepEqual(await holdF12(page), { prevented: true, repeat: true, reached: 0 });
    for (const keys of ['Alt+F12', 'Meta+F12', 'Control+Shift+F12']) {
      assert.deepEqual(await press(page, keys), { prevented: false, reached: 1 }, keys);
    }
    assert.deepEqual(await press(page, 'Control+F12'), { prevented: true, reached: 0 });
    assert.deepEqual(await page.evaluate(() => window.f12.clicks), ['dispLink']);
    assert.deepEqual(page.posts.filter((post) => post.path.startsWith('/api/windows-display/')), []);
    await page.close();
  });

  test('Ctrl+F12 on the lyrics console and on the display page', async () => {
    const lyrics = await server.open(context, '/lyrics', { init: recordKeys });
    await lyrics.waitForFunction(() => document.readyState === 'complete');
    assert.deepEqual(await press(lyrics, 'Control+F12'), { prevented: true, reached: 0 });
    assert.deepEqual(await lyrics.evaluate(() => window.f12.clicks), ['lyricsDisplayLink']);
    await lyrics.close();

    const display = await server.open(context, '/display', { init: recordKeys });
    await display.waitForFunction(() => document.readyState === 'complete');
    assert.deepEqual(await press(display, 'Control+F12'), { prevented: true, reached: 0 });
    assert.equal(new URL(display.url()).pathname, '/display');
    assert.deepEqual(await press(display, 'F12'), { prevented: true, reached: 0 });
    await display.close();
  });

  test('shutdown prints no display-window warning', async () => {
    await server.stop();
    const output = server.output();
    assert.ok(!output.includes('[Warning] Failed to open Windows fullscreen display ('), output);
    assert.ok(!output.includes('[Warning] Unable to remove fullscreen profile: '), output);
    await server.restart();
  });
});

describe('with the Windows flag on', () => {
  let harness;
  before(async () => { harness = await startHarness({ windowsFullscreen: true }); });
  after(async () => { if (harness) await harness.close(); });

  const displayPosts = () => harness.state.posts.filter((post) => post.route.startsWith('/api/windows-display/'));

  async function display(lang, { notify = true } = {}) {
    const page = await harness.open('zh-CN', `${BASE}/display`);
    // The page sets its language again once its bootstrap request has an answer, so the test's
    // language goes in after that.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((entry) => entry.name.endsWith('/api/display/bootstrap')));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await page.evaluate(recordKeys);
    await page.evaluate(({ lang, notify }) => {
      document.documentElement.lang = lang;
      window.notes = [];
      window.consoleErrors = [];
      if (notify) window.corvaleShortcutNotify = (text, error) => window.notes.push([text, error]);
      const original = console.error;
      console.error = (...args) => { window.consoleErrors.push(args.join(' ')); original.apply(console, args); };
    }, { lang, notify });
    return page;
  }

  // Sends one F12 press with `reply` as the stand-in's answer and takes what the page showed.
  async function answerOf(page, reply, shows) {
    harness.state.displayReply = reply;
    const answered = page.waitForResponse((response) => response.url().includes('/api/windows-display/'));
    await page.keyboard.press('F12');
    await answered;
    if (shows) await page.waitForFunction(() => window.notes.length + window.consoleErrors.length > 0);
    else await new Promise((resolve) => setTimeout(resolve, 300));
    return page.evaluate(() => ({ notes: window.notes.splice(0), errors: window.consoleErrors.splice(0) }));
  }

  test('requests: bodies, routes, one at a time', async () => {
    harness.state.posts.length = 0;
    const page = await display('zh-CN');
    harness.state.holdDisplay = true;
    await page.keyboard.press('F12');
    await waitFor(() => displayPosts().length === 1, 'the toggle request');
    await page.keyboard.press('Shift+F12');  // the first is still under way
    await page.keyboard.down('F12');
    await page.keyboard.down('F12');
    await page.keyboard.up('F12');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(displayPosts().length, 1);
    harness.state.holdDisplay = false;
    for (const reply of harness.state.heldDisplay.splice(0)) reply();
    await page.waitForFunction(() => window.notes.length === 1);
    await page.keyboard.press('Shift+F12');
    await waitFor(() => displayPosts().length === 2, 'the open request');
    assert.equal((await press(page, 'Alt+F12')).prevented, true);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(displayPosts().map(({ route, body, type }) => ({ route, body: JSON.parse(body), type })), [
      { route: '/api/windows-display/toggle', body: { alternate: false }, type: 'application/json' },
      { route: '/api/windows-display/open', body: { alternate: true }, type: 'application/json' },
    ]);
    await page.close();
  });

  test('messages in the page language', async () => {
    const cases = [
      ['en', { status: 200, body: { ok: true, alternate: true, moved: true, monitorNumber: 2 } }, [['Second fullscreen moved to display 2', false]]],
      ['en', { status: 200, body: { ok: true, alternate: true, started: true } }, [['Second fullscreen opened on display ', false]]],
      ['en', { status: 200, body: { ok: true, alternate: true, started: false, moved: false, monitorNumber: 2 } }, [['Second fullscreen brought to front', false]]],
      ['zh-CN', { status: 200, body: { ok: true, closed: true, alternate: true, moved: true } }, [['默认全屏已关闭', false]]],
      ['zh-Hant', { status: 200, body: { ok: true, alternate: false } }, [['預設全螢幕已開啟', false]]],
      ['zh-CN', { status: 200, body: { ok: true, alternate: false, alreadyOpen: true } }, []],
      ['zh-Hant', { status: 500, body: { ok: false, errorCode: 'launch_timeout', error: '全屏启动超时，请重试' } }, [['全螢幕開啟逾時，請重試', true]]],
      ['en', { status: 500, body: { ok: false, errorCode: 'edge_missing', error: '未找到 Microsoft Edge' } }, [['Microsoft Edge not found', true]]],
      ['zh-CN', { status: 500, body: { ok: false, errorCode: 'brand_new', error: '服务器的说明' } }, [['服务器的说明', true]]],
      ['zh-CN', { status: 500, raw: 'not json' }, [['HTTP 500', true]]],
      ['zh-CN', { status: 200, body: { ok: false, error: 'ignored' } }, [['默认全屏已打开', false]]],
    ];
    for (const [lang, reply, notes] of cases) {
      const page = await display(lang);
      const seen = await answerOf(page, reply, notes.length > 0);
      assert.deepEqual(seen.notes, notes, `${lang} ${JSON.stringify(reply)}`);
      await page.close();
    }
  });

  test('without a notifier errors go to the console and successes are dropped', async () => {
    const page = await display('en', { notify: false });
    let seen = await answerOf(page, { status: 500, body: { ok: false, errorCode: 'monitor_missing' } }, true);
    assert.deepEqual(seen.errors, ['No display found']);
    seen = await answerOf(page, { status: 200, body: { ok: true, alternate: false } }, false);
    assert.deepEqual(seen, { notes: [], errors: [] });
    await page.close();
  });
});
