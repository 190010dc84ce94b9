// The scripture console as an OBS dock against the real server: when the dock layout applies,
// the book, chapter and verse-range selectors, and the toolbar that gives way as the dock narrows.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, timeLimit, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

function screenshotPath(name) {
  const dir = process.env.CORVALE_SCREENSHOT_DIR;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

function insideObs() { window.obsstudio = { pluginVersion: '30.0.0' }; }

async function dockPage(context, path = '/control?obs=1', options = {}) {
  const page = await server.open(context, path, options);
  await page.waitForFunction(() => window.corvaleLocalReady && document.querySelector('#obsBook optgroup'));
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

async function optionTexts(page, id) { return page.$$eval(`#${id} option`, (nodes) => nodes.map((n) => n.textContent)); }

async function choose(page, id, value) {
  await page.selectOption(`#${id}`, String(value));
}

// Holds the stream's state frames while `window.heldFrames` is a list, so that a test decides
// whether a projection's reply or its frame reaches the page first, and counts the replies to
// projections once the page's own handlers of each have run.
function frameGate() {
  window.heldFrames = null;
  window.showRepliesHandled = 0;
  const slot = Object.getOwnPropertyDescriptor(EventSource.prototype, 'onmessage');
  Object.defineProperty(EventSource.prototype, 'onmessage', {
    configurable: true,
    get() { return slot.get.call(this); },
    set(handler) {
      slot.set.call(this, function (event) {
        if (window.heldFrames) window.heldFrames.push({ data: event.data, deliver: () => handler.call(this, event) });
        else handler.call(this, event);
      });
    },
  });
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const shows = new URL(this.url).pathname.endsWith('/api/show');
    return json.call(this).then((data) => {
      // A task runs after every promise handler the page chained on the reply.
      if (shows) setTimeout(() => { window.showRepliesHandled += 1; });
      return data;
    });
  };
}

async function showPosts(page) {
  return postsTo(page, '/api/show').map(({ v, ...rest }) => rest);
}

describe('OBS dock', () => {
  let context;
  before(async () => { context = await server.browser({ viewport: { width: 900, height: 640 } }); });

  test('the dock layout follows the obs parameter, else whether the page runs inside OBS', async () => {
    for (const c of [
      { path: '/control?obs=1', inside: false, dock: true },
      { path: '/control?obs=0', inside: true, dock: false },
      { path: '/control', inside: true, dock: true },
      { path: '/control', inside: false, dock: false },
    ]) {
      const page = await server.open(context, c.path, c.inside ? { init: insideObs } : {});
      await page.waitForFunction(() => window.corvaleLocalReady);
      const what = `${c.path}${c.inside ? ' inside OBS' : ''}`;
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('obs-dock')), c.dock, what);
      assert.equal(await page.evaluate(() => typeof window.corvaleObsDock === 'object'), c.dock, what);
      if (c.dock) {
        for (const [id, text] of [['obsBook', '书卷'], ['obsChapter', '章'], ['obsVerseFrom', '起节'], ['obsVerseTo', '止节']]) {
          assert.equal((await optionTexts(page, id))[0], text, id);
        }
        assert.equal(await page.isVisible('#verbar'), true);
        assert.equal(await page.isHidden('#books'), true);
      }
      await page.close();
    }
  });

  test('the range selectors project the chosen range, only the latest of a quick series, and follow other projections', async () => {
    const page = await dockPage(context);
    const labels = await page.$$eval('#obsBook optgroup', (groups) => groups.map((g) => g.label));
    assert.deepEqual(labels, ['Old Testament', 'New Testament']);
    await choose(page, 'obsBook', 43);
    await page.waitForFunction(() => sel.book && sel.book.sn === 43 && sel.chapter === 1);
    await choose(page, 'obsChapter', 3);
    await page.waitForFunction(() => sel.chapter === 3 && document.querySelectorAll('#obsVerseFrom option').length > 30);
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'obsChapter', 'the selector gives up the focus');
    const expected = (verse, verseTo) => ({ book: 43, chapter: 3, verse, verseTo });
    await choose(page, 'obsVerseTo', 3);
    await waitFor(async () => (await showPosts(page)).length === 1, 'the first range');
    await page.waitForFunction(() => liveIds.length === 1);
    await choose(page, 'obsVerseFrom', 5);
    await settlesTo(() => page.inputValue('#obsVerseTo'), '5', 'the last verse is raised to the first');
    await waitFor(async () => (await showPosts(page)).length === 2, 'the raised range');
    await page.waitForFunction(() => liveIds.length === 1 && document.getElementById('obsVerseFrom').value === '5');
    await choose(page, 'obsVerseTo', 8);
    await waitFor(async () => (await showPosts(page)).length === 3, 'the widened range');
    assert.deepEqual(await showPosts(page), [expected(3, 3), expected(5, 5), expected(5, 8)]);
    await page.waitForFunction(() => liveIds.length === 4);
    await page.evaluate(() => {
      const pick = (id, value) => {
        const select = document.getElementById(id);
        select.value = String(value);
        select.dispatchEvent(new Event('change'));
      };
      pick('obsVerseFrom', 10);
      pick('obsVerseTo', 12);
      pick('obsVerseTo', 14);
    });
    await page.waitForFunction(() => liveIds.length === 5);
    await new Promise((resolve) => setTimeout(resolve, timeLimit(400)));
    assert.deepEqual((await showPosts(page)).slice(3), [expected(10, 14)]);
    const ids = await page.evaluate(() => sel.verses.filter((v) => v.verse >= 16 && v.verse <= 17).map((v) => v.id));
    await page.evaluate(async (list) => {
      await fetch(window.corvalePath('/api/show'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ids: list }) });
    }, ids);
    await page.waitForFunction(() => document.getElementById('obsVerseFrom').value === '16' &&
      document.getElementById('obsVerseTo').value === '17');
    await page.close();
  });

  test('a chosen range stays on the selectors until its frame, and yields to a newer projection or a refusal', async () => {
    const page = await dockPage(context, '/control?obs=1', { init: frameGate });
    await choose(page, 'obsBook', 43);
    await page.waitForFunction(() => sel.book && sel.book.sn === 43 && sel.chapter === 1);
    await choose(page, 'obsChapter', 3);
    await page.waitForFunction(() => sel.chapter === 3 && document.querySelectorAll('#obsVerseFrom option').length > 30);
    const range = () => page.evaluate(() => [document.getElementById('obsVerseFrom').value, document.getElementById('obsVerseTo').value]);
    const liveVerses = () => page.evaluate(() => sel.verses.filter((v) => liveIds.includes(Number(v.id))).map((v) => v.verse));
    const idsOf = (from, to) => page.evaluate(([low, high]) => sel.verses.filter((v) => v.verse >= low && v.verse <= high)
      .map((v) => Number(v.id)), [from, to]);
    // Chooses with the frames held and returns once the page has handled the projection's reply.
    const chooseHeld = async (id, value) => {
      const handled = await page.evaluate(() => { window.heldFrames = []; return window.showRepliesHandled; });
      await choose(page, id, value);
      await page.waitForFunction((count) => window.showRepliesHandled > count, handled);
    };
    const release = (newestOnly) => page.evaluate((newest) => {
      const held = window.heldFrames;
      window.heldFrames = null;
      (newest ? held.slice(-1) : held).forEach((frame) => frame.deliver());
    }, newestOnly);
    await choose(page, 'obsVerseTo', 3);
    await settlesTo(liveVerses, [3], 'the first range is live');
    await settlesTo(range, ['3', '3'], 'the selectors show it');

    await chooseHeld('obsVerseFrom', 5);
    assert.deepEqual(await liveVerses(), [3], 'the frame of 5-5 is still held');
    assert.deepEqual(await range(), ['5', '5'], 'the reply came first: the chosen range stays');
    await release(false);
    await settlesTo(liveVerses, [5], 'the frame of 5-5 arrives');
    assert.deepEqual(await range(), ['5', '5']);

    // A projection from elsewhere right after the dock's: the stream delivers only the newest.
    await chooseHeld('obsVerseTo', 8);
    const newer = await idsOf(16, 17);
    await server.postJson('/api/show', { ids: newer });
    await waitFor(() => page.evaluate((key) => window.heldFrames.some((frame) => {
      const verse = JSON.parse(frame.data).verse;
      return !!verse && (verse.ids || []).join(',') === key;
    }), newer.join(',')), 'the newer projection\'s frame reaches the page');
    assert.deepEqual(await range(), ['5', '8']);
    await release(true);
    await settlesTo(range, ['16', '17'], 'the selectors follow the newer projection');

    // A refused projection leaves nothing to wait for: the selectors show the live range again.
    await page.route('**/api/show', (route) => route.fulfill({ status: 400, contentType: 'application/json',
      body: JSON.stringify({ ok: false, error: '经节不存在或版本不匹配' }) }));
    const handled = await page.evaluate(() => window.showRepliesHandled);
    await choose(page, 'obsVerseTo', 20);
    await page.waitForFunction((count) => window.showRepliesHandled > count, handled);
    await settlesTo(range, ['16', '17'], 'back to the live range after the refusal');
    await page.unroute('**/api/show');
    await page.close();
  });

  // What the selectors show is kept by the live range it is; a drag or a choice that projects
  // nothing writes them too, and the next frame of the same live range puts that range back.
  test('after a drag or a choice that projects nothing, the next frame shows the live range again', async () => {
    const page = await dockPage(context);
    await choose(page, 'obsBook', 43);
    await page.waitForFunction(() => sel.book && sel.book.sn === 43 && sel.chapter === 1);
    await choose(page, 'obsChapter', 3);
    await page.waitForFunction(() => sel.chapter === 3 && document.querySelectorAll('#obsVerseFrom option').length > 30);
    const range = () => page.evaluate(() => [document.getElementById('obsVerseFrom').value, document.getElementById('obsVerseTo').value]);
    const verse16 = await page.evaluate(() => sel.verses.find((v) => v.verse === 16).id);
    await server.postJson('/api/show', { ids: [verse16] });
    await settlesTo(range, ['16', '16'], 'the selectors show the live verse');
    const row = (verse) => page.locator(`#versesList .vrow[data-verse="${verse}"]`);
    let colour = 0;
    const sameLiveFrame = async () => {
      colour += 1;
      const wanted = `#f0f0${String(colour).padStart(2, '0')}`;
      await server.postJson('/api/style', { verseColor: wanted });
      await page.waitForFunction((value) => liveState.verseColor === value, wanted);
    };
    for (const c of [
      { name: 'a drag let go with Shift held', write: async () => {
        await row(16).hover();
        await page.mouse.down();
        await row(18).hover();
        await page.keyboard.down('Shift');
        await page.mouse.up();
        await page.keyboard.up('Shift');
      }, written: ['16', '18'] },
      { name: 'the first verse set back to none', write: () => choose(page, 'obsVerseFrom', ''), written: ['', ''] },
    ]) {
      const shows = (await showPosts(page)).length;
      await c.write();
      await settlesTo(range, c.written, `${c.name}: the selectors show it`);
      assert.equal((await showPosts(page)).length, shows, `${c.name}: nothing is projected`);
      await sameLiveFrame();
      await settlesTo(range, ['16', '16'], `${c.name}: the next frame shows the live verse again`, 2000);
    }
    await page.close();
  });

  test('a narrowing dock hides settings, tool buttons, links, then all but search and favourites; widening restores them', async () => {
    const page = await dockPage(context);
    // The header's other members (intercom, screen share, cloud link) widen the toolbar; adding
    // them also shows that a change of children refits it.
    await page.evaluate(() => {
      for (let i = 0; i < 5; i += 1) {
        const link = document.createElement('a');
        link.className = 'hlink';
        link.textContent = String(i);
        document.querySelector('.obs-links').appendChild(link);
        const tool = document.createElement('button');
        tool.textContent = String(i);
        document.querySelector('.obs-media').appendChild(tool);
      }
    });
    const classes = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      resolve(['obs-hide-settings', 'obs-hide-media', 'obs-hide-links', 'obs-minimal']
        .filter((name) => document.documentElement.classList.contains(name)));
    }))));
    const widths = [];
    for (let width = 900; width >= 240; width -= 20) widths.push(width);
    const states = async (list) => {
      const seen = [];
      for (const width of list) {
        await page.setViewportSize({ width, height: 640 });
        const state = (await classes()).join(' ');
        if (seen[seen.length - 1] !== state) seen.push(state);
      }
      return seen;
    };
    const order = ['', 'obs-hide-settings', 'obs-hide-settings obs-hide-media', 'obs-hide-settings obs-hide-media obs-hide-links',
      'obs-hide-settings obs-hide-media obs-hide-links obs-minimal'];
    assert.deepEqual(await states(widths), order);
    assert.equal(await page.isHidden('#versesScroll'), true);
    assert.equal(await page.isVisible('#q'), true);
    assert.equal(await page.isVisible('#favList'), true);
    assert.deepEqual(await states(widths.slice().reverse()), order.slice().reverse());
    await page.close();
  });

  test('the meeting-flow bar takes the dock columns and drops its list below 560 px', async () => {
    const page = await dockPage(context);
    await page.waitForFunction(() => document.documentElement.classList.contains('meeting-flow-reserved'));
    await choose(page, 'obsBook', 43);
    await choose(page, 'obsChapter', 3);
    await page.waitForFunction(() => sel.chapter === 3 && document.querySelectorAll('#obsVerseFrom option').length > 30);
    const bar = () => page.evaluate(() => {
      const row = document.querySelector('.mf-row');
      const box = (node) => node.getBoundingClientRect();
      return { columns: getComputedStyle(row).gridTemplateColumns, nav: getComputedStyle(document.querySelector('.mf-nav')).gridTemplateColumns,
        width: row.clientWidth, list: getComputedStyle(document.querySelector('.mf-list-box')).display,
        navRight: box(document.querySelector('.mf-nav')).right, rowRight: box(row).right,
        listsEnd: box(document.querySelector('body > main')).bottom, barTop: box(document.querySelector('section.meeting-flow-shell')).top };
    });
    for (const [width, listShown] of [[900, true], [560, true], [559, false], [420, false]]) {
      await page.setViewportSize({ width, height: 640 });
      const seen = await bar();
      assert.equal(seen.columns, `28px 90px 28px 28px ${seen.width - 230}px 28px 28px`, `columns at ${width}`);
      assert.equal(seen.nav, '28px 28px', `step buttons at ${width}`);
      assert.equal(seen.list !== 'none', listShown, `list at ${width}`);
      assert.equal(seen.navRight, seen.rowRight, `the step buttons keep the end at ${width}`);
      assert.ok(seen.listsEnd <= seen.barTop, `the lists end above the bar at ${width}: ${seen.listsEnd} > ${seen.barTop}`);
      const shot = screenshotPath(`obs-dock-${width}.png`);
      if (shot && (width === 900 || width === 420)) await page.screenshot({ path: shot });
    }
    await page.close();
  });

  test('a language switch re-translates the placeholders only; the cloud link keeps the dock', async () => {
    const page = await dockPage(context);
    const books = await page.$$eval('#obsBook option', (nodes) => nodes.slice(1, 4).map((n) => n.textContent));
    await page.evaluate(() => { UI_LANGUAGE_MODE = 'zh-Hant'; applyUiLanguage(); });
    assert.deepEqual(await page.$$eval('.obs-selectors select', (selects) => selects.map((s) => s.options[0].textContent)),
      ['書卷', '章', '起節', '止節']);
    assert.deepEqual(await page.$$eval('#obsBook option', (nodes) => nodes.slice(1, 4).map((n) => n.textContent)), books);
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.id = 'corvaleServerStatusLink';
      link.href = window.corvalePath('/lyrics') + '#server';
      link.textContent = 'cloud';
      document.getElementById('dispLink').before(link);
    });
    await Promise.all([page.waitForURL(/\/lyrics/), page.click('#corvaleServerStatusLink')]);
    assert.equal(new URL(page.url()).searchParams.get('obs'), '1');
    await page.close();
  });
});
