import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BASE, startHarness } from './harness.mjs';
import { settlesTo } from './real_server.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });

describe('base path and addresses', () => {
  test('site paths get the base path once', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const paths = await page.evaluate(() => ['/api/show', '/church/api/show', '/church', '//x', 'x', '', null, '/churches']
      .map(window.corvalePath));
    assert.deepEqual(paths, ['/church/api/show', '/church/api/show', '/church', '//x', 'x', '', '', '/church/churches']);
    const urls = await page.evaluate(() => [
      window.corvaleNetworkUrl({ lan: true, ip: 'fe80::1' }, '/display'),
      window.corvaleNetworkUrl({ lan: true, ip: '192.168.1.5', port: 8080 }, '/display'),
      window.corvaleNetworkUrl({ lan: false, ip: '192.168.1.5' }, '/display') === location.origin + '/church/display',
      window.corvaleDisplayUrls({ lan: false }).lan,
      window.corvaleRoute('/control')]);
    assert.deepEqual(urls, ['http://[fe80::1]:12000/church/display', 'http://192.168.1.5:8080/church/display', true, '', true]);
  });
});

describe('console shell', () => {
  test('restart needs a second click within 3 s', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`, { clock: true });
    await page.click('#gear');
    await page.waitForSelector('#drawer.on');
    await page.click('#restartBtn');
    await settlesTo(() => page.textContent('#restartBtn'), '确认');
    await page.clock.runFor(3100);
    assert.equal(await page.textContent('#restartBtn'), '重启');
    assert.equal(harness.state.posts.filter((p) => p.route === '/api/restart').length, 0);
    await page.click('#restartBtn');
    await page.click('#restartBtn');
    await page.waitForSelector('.corvale-system-status');
    assert.equal(await page.textContent('.corvale-system-status strong'), '正在重启 澄岚投屏');
    assert.equal(harness.state.posts.filter((p) => p.route === '/api/restart').length, 1);
  });

  test('Shift+Z widens the workspace except while typing', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const wide = () => page.evaluate(() => document.documentElement.classList.contains('workspace-wide'));
    await page.click('#versesScroll');
    await page.keyboard.press('Shift+KeyZ');
    await settlesTo(wide, true);
    await page.focus('#q');
    await page.keyboard.press('Shift+KeyZ');
    await settlesTo(wide, true);
    assert.equal(await page.inputValue('#q'), 'Z');
    await page.reload();
    assert.equal(await wide(), true);
  });

  test('the save banner stays and shows a failed retry', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    await page.evaluate(() => window.updateCorvaleSaveStatus(true));
    assert.equal(await page.textContent('#corvaleSaveWarning span'), '歌单尚未保存到磁盘，请检查空间和写入权限后重试');
    assert.equal(await page.textContent('#corvaleSaveWarning button'), '重试保存');
    await page.click('#corvaleSaveWarning button');
    await page.waitForFunction(() => document.querySelector('#corvaleSaveWarning span').textContent === '请求失败');
    await page.evaluate(() => window.updateCorvaleSaveStatus(false));
    assert.equal(await page.isVisible('#corvaleSaveWarning'), false);
  });

  test('toasts keep their times', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`, { clock: true });
    // A toast of the test's own: the console's start-up requests finish at machine speed and may
    // raise a notice of their own on #toast while the clock is moved.
    await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.id = 'probeToast';
      probe.style.cssText = 'position: fixed; top: 0; left: 0';
      document.body.appendChild(probe);
    });
    const shown = () => page.evaluate(() => document.getElementById('probeToast').classList.contains('show'));
    const show = (message, error, duration) => page.evaluate(([m, e, d]) =>
      window.showCorvaleToast(document.getElementById('probeToast'), m, e, d), [message, error, duration]);
    await show('失败', true);
    await page.clock.runFor(5900);
    assert.equal(await shown(), true);
    await page.clock.runFor(200);
    assert.equal(await shown(), false);
    await show('好', false);
    await page.clock.runFor(2900);
    assert.equal(await shown(), true);
    await page.clock.runFor(200);
    assert.equal(await shown(), false);
    // Without automatic hiding the toast waits for a click (the pointer is last, so no hover interferes).
    await show('进行中', false, 0);
    await page.clock.runFor(60000);
    assert.equal(await shown(), true);
    await page.click('#probeToast');
    await settlesTo(shown, false);
  });

  test('the start-up summary shows once per tab and server start', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const show = (id) => page.evaluate((summary) => {
      const toast = document.getElementById('toast');
      window.hideCorvaleToast(toast);
      window.showCorvaleStartupLoad(toast, summary, 'zh-Hans');
      return toast.classList.contains('show') ? toast.textContent : '';
    }, { id, items: [{ type: 'lyricsLoaded', playlists: 2, songs: 30 }, { type: 'flowError', message: '坏' }] });
    assert.equal(await show('start-1'), '已自动加载歌单库: 2 个歌单，30 首\n[警告] 指定流程备份载入失败：坏');
    assert.equal(await page.evaluate(() => document.getElementById('toast').className), 'show error');
    assert.equal(await show('start-1'), '');
    await page.reload();
    assert.equal(await show('start-1'), '');
    assert.notEqual(await show('start-2'), '');
  });

  test('tooltips replace native titles after 800 ms', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`, { clock: true });
    await page.hover('#gear');
    await page.clock.runFor(700);
    assert.equal(await page.isVisible('#corvaleTooltip'), false);
    assert.equal(await page.getAttribute('#gear', 'title'), '', 'the native tooltip is blanked');
    await page.clock.runFor(200);
    assert.equal(await page.textContent('#corvaleTooltip'), '设置');
    assert.match(await page.getAttribute('#gear', 'aria-describedby'), /corvaleTooltip/);
    await page.mouse.move(640, 500);
    assert.equal(await page.isVisible('#corvaleTooltip'), false);
    assert.equal(await page.getAttribute('#gear', 'title'), '设置');
    // A button that says what its title says gets no tooltip.
    await page.evaluate(() => { document.getElementById('favAdd').title = '加入'; });
    await page.hover('#favAdd');
    await page.clock.runFor(1000);
    assert.equal(await page.isVisible('#corvaleTooltip'), false);
  });

  test('the connection notice waits 5 s and the first state restores the label', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`, { clock: true });
    await page.evaluate(() => {
      const label = document.createElement('span');
      label.id = 'probeLabel';
      label.textContent = 'John 3:16';
      document.body.appendChild(label);
      // What hears of the notice coming and going (the lyrics header fits itself anew).
      window.probeChanges = 0;
      window.probeStatus = window.createCorvaleConnectionStatus(label, (text) => text, () => { label.textContent = 'restored'; },
        () => { window.probeChanges += 1; });
      window.probeStatus.lost();
    });
    const changes = () => page.evaluate(() => window.probeChanges);
    await page.clock.runFor(4900);
    await page.evaluate(() => window.probeStatus.recovered());
    assert.equal(await page.textContent('#probeLabel'), 'John 3:16', 'a short drop never shows');
    assert.equal(await changes(), 0);
    await page.evaluate(() => window.probeStatus.lost());
    await page.clock.runFor(5100);
    assert.equal(await page.textContent('#probeLabel'), '断线重连中');
    assert.equal(await page.getAttribute('#probeLabel', 'title'), '连接中断，正在重连');
    assert.equal(await changes(), 1);
    await page.evaluate(() => window.probeStatus.recovered());
    assert.equal(await page.textContent('#probeLabel'), 'restored');
    assert.equal(await page.getAttribute('#probeLabel', 'class'), '');
    assert.equal(await changes(), 2);
  });

  test('the online indicator lists devices by system', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const title = await page.evaluate(() => {
      const element = document.getElementById('lyricsLink');
      window.updateCorvaleOnlineIndicator(element, { count: 2, sessions: -1, items: [{ system: 'Other', ip: '10.0.0.2' },
        { system: 'iOS', ip: '10.0.0.3' }, { system: 'Android' }] }, '在线', 'zh-Hans');
      return [element.title, element.classList.contains('multi-device')];
    });
    assert.deepEqual(title, ['在线\n在线设备：2\n控制台页面：0\n其他 · 10.0.0.2\niOS · 10.0.0.3', true]);
  });
});
