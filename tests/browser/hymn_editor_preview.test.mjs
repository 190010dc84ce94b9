// The hymn editor's previews against the real server, zh-CN: the split preview that follows the
// caret across cards, the live projection preview on a display page (stopped by a save and by a
// closing tab), and the layout preferences with the clamp of the split ratio.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`); }

const A = [...numbered('a', 4), '', ...numbered('b', 4), '', ...numbered('c', 4)];
const LIBRARY = [{ name: 'A', lines: A }, { name: 'B', lines: numbered('x', 4) }];

let server;
let context;
let page;
let display;

async function openConsole() {
  const opened = await server.open(context, '/lyrics');
  await opened.waitForFunction(() => window.corvaleLocalReady);
  await opened.evaluate(() => window.corvaleLocalReady);
  return opened;
}

before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: false });
  context = await server.browser();
  display = await server.open(await server.browser(), '/display');
  page = await openConsole();
});
after(async () => { if (server) await server.close(); });

async function openItem(index) {
  await page.evaluate((at) => openPlaylistSongEditor(String(songs[at].id)), index);
  await page.waitForFunction(() => !$('hymnEditor').hidden && selectedHymn && selectedHymn.content);
}

function preview() {
  return page.evaluate(() => {
    const card = document.querySelector('#hymnInlinePreviewHost .hymn-editor-inline-preview-card');
    return { index: card ? Number(card.getAttribute('data-page-index')) : null, info: $('hymnInlinePreviewInfo').textContent,
      state: $('hymnInlinePreviewHost').textContent, text: card ? card.querySelector('.page-lines').textContent : '' };
  });
}

async function caretTo(line, column = 0) {
  await page.evaluate(([at, col]) => {
    const area = $('hymnEditorText');
    const lines = area.value.split('\n');
    const offset = lines.slice(0, at).reduce((sum, text) => sum + text.length + 1, 0) + col;
    area.focus();
    area.setSelectionRange(offset, offset);
    area.dispatchEvent(new MouseEvent('click'));
  }, [line, column]);
}

const displayText = () => display.evaluate(() => document.querySelector('#verse').textContent);

describe('split preview', () => {
  test('the card follows the caret, steps with the caret, and reports an empty text', async () => {
    await page.evaluate(() => setHymnSplitPreview(true, false));
    await openItem(0);
    await page.waitForFunction(() => document.querySelector('.hymn-editor-inline-preview-card'));
    const body = postsTo(page, '/api/lyrics/render').at(-1);
    assert.deepEqual(body, { name: 'A', lines: A, songId: await page.evaluate(() => String(songs[0].id)), pageIndex: 0,
      linesPerPage: 4, sermonWrapChars: 0 });
    assert.deepEqual(await preview().then((p) => [p.index, p.info]), [0, '1 / 3 · L1–4']);
    await caretTo(6, 1);
    assert.deepEqual(await preview().then((p) => [p.index, p.info, p.text]), [1, '2 / 3 · L6–9', 'b1b2b3b4']);
    await caretTo(9);
    assert.equal((await preview()).index, 2, 'a caret on the empty line shows the card that begins after it');
    // Stepping back takes the caret to the same place among the previous card's lines.
    await caretTo(11, 1);
    await page.click('#hymnInlinePrevBtn');
    await settlesTo(async () => (await preview()).index, 1);
    assert.deepEqual(await page.evaluate(() => [$('hymnEditorText').selectionStart, $('hymnCaretPosition').textContent]),
      [A.slice(0, 6).join('\n').length + 1 + 1, '7:2']);
    // A double click on the card selects its lines; the next card's button selects the next ones.
    await page.dblclick('.hymn-editor-inline-preview-card');
    await settlesTo(() => page.evaluate(() => { const a = $('hymnEditorText'); return a.value.slice(a.selectionStart, a.selectionEnd); }), 'b1\nb2\nb3\nb4');
    await page.click('#hymnInlineNextBtn');
    await settlesTo(() => page.evaluate(() => { const a = $('hymnEditorText'); return a.value.slice(a.selectionStart, a.selectionEnd); }), 'c1\nc2\nc3\nc4');
    const renders = postsTo(page, '/api/lyrics/render').length;
    await page.fill('#hymnEditorText', ' ');
    await page.waitForFunction(() => $('hymnInlinePreviewHost').textContent === '暂无可预览内容');
    assert.equal(postsTo(page, '/api/lyrics/render').length, renders, 'an empty text is not sent');
    await page.evaluate(() => openHymnSearch(false, true));
  });

  test('a wheel gesture steps one card', async () => {
    await openItem(0);
    await page.waitForFunction(() => document.querySelector('.hymn-editor-inline-preview-card'));
    await caretTo(0);
    // Events carry their own times: twelve small ones within 160 ms, then a second gesture later.
    const shown = await page.evaluate(() => {
      const wheel = (deltaY, timeStamp, deltaMode = 0) => handleHymnInlinePreviewWheel({ deltaY, deltaX: 0, deltaMode, timeStamp,
        ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, preventDefault() {} });
      const out = [];
      for (let i = 0; i < 12; i += 1) wheel(10, 1000 + i * 10);
      out.push(hymnInlinePreviewShown);
      for (let i = 0; i < 6; i += 1) wheel(10, 1400 + i * 10);
      out.push(hymnInlinePreviewShown);
      wheel(-1, 1700);
      wheel(-1, 1710);
      out.push(hymnInlinePreviewShown);
      wheel(-3, 2000, 1);
      out.push(hymnInlinePreviewShown);
      return out;
    });
    assert.deepEqual(shown, [1, 2, 2, 1], 'one card per gesture; lines count 16 px');
    assert.equal(await page.evaluate(() => $('hymnCaretPosition').textContent), '6:1', 'a stepped wheel moves the caret along');
    await page.evaluate(() => openHymnSearch(false, true));
  });
});

describe('live preview', () => {
  test('preview mode projects the edited text and a save stops it first', async () => {
    await server.postJson('/api/lyrics/select', { songIndex: 1, pageIndex: 0, project: true });
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('x1'));
    await openItem(0);
    await caretTo(0, 2);
    await page.keyboard.type(' live');
    await page.click('#hymnPreviewSwitch');
    await takeToast(page, '实时预览已开启', 'the preview starts');
    const start = postsTo(page, '/api/lyrics/preview').at(-1);
    assert.deepEqual(Object.keys(start).sort(), ['enabled', 'lines', 'linesPerPage', 'name', 'pageIndex', 'previewId', 'sermonWrapChars', 'songId']);
    assert.equal(start.enabled, true);
    assert.equal(start.lines[0], 'a1 live');
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('a1 live'));
    assert.equal(await page.evaluate(() => $('hymnPreviewSwitch').title), '关闭实时预览并恢复原投屏');
    await caretTo(0, 'a1 live'.length);
    await page.keyboard.type('!');
    await waitFor(() => postsTo(page, '/api/lyrics/preview').some((body) => body.enabled && body.lines[0] === 'a1 live!'), 'an update follows the text');
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('a1 live!'));
    await page.click('#hymnSaveBtn');
    await takeToast(page, '已保存《A》', 'the save');
    const order = page.posts.filter((post) => post.path === '/api/lyrics/edit' || (post.path === '/api/lyrics/preview' && !post.body.enabled));
    assert.deepEqual(order.map((post) => post.path), ['/api/lyrics/preview', '/api/lyrics/edit'], 'the stop goes before the save');
    assert.deepEqual(order[0].body, { enabled: false, previewId: start.previewId });
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('x1'));
  });

  test('a closing tab stops its preview with a beacon and the display shows what it showed', async () => {
    const tab = await openConsole();
    await tab.evaluate(() => openPlaylistSongEditor(String(songs[0].id)));
    await tab.waitForFunction(() => selectedHymn && selectedHymn.content);
    await tab.click('#hymnPreviewSwitch');
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('a1 live!'));
    await tab.goto('about:blank');
    await display.waitForFunction(() => document.querySelector('#verse').textContent.includes('x1'));
    assert.ok((await displayText()).includes('x1'));
    await tab.close();
  });
});

describe('layout', () => {
  test('the split ratio is clamped to the compose width', async () => {
    const got = await page.evaluate(() => [[0.9], [0.1], [0.5], ['x'], [0.9, 300], [0.1, 379], [0.1, 1000], [0.9, 1000], [0.6, 1000]]
      .map((args) => Math.round(clampHymnSplitRatio(...args) * 1000) / 1000));
    assert.deepEqual(got, [0.8, 0.2, 0.5, 0.53, 0.5, 0.5, 0.18, 0.812, 0.6]);
  });

  test('the splitter, font scale, line numbers and tool columns are kept in the browser', async () => {
    await openItem(1);
    await page.focus('#hymnSplitter');
    await page.keyboard.press('ArrowRight');
    const storedRatio = () => page.evaluate(() => Number(localStorage.getItem('corvale-hymn-split-ratio')));
    await settlesTo(async () => Math.round((await storedRatio()) * 100), 56);
    await page.keyboard.press('Home');
    await settlesTo(storedRatio, 0.53);
    await page.keyboard.press('ArrowLeft');
    await page.click('#hymnFontUpBtn');
    await page.click('#hymnLineNumbersBtn');
    await page.click('#hymnLeftToolToggle');
    await settlesTo(() => page.evaluate(() => ({
      scale: $('hymnFontScaleValue').textContent, size: getComputedStyle($('hymnEditorText')).fontSize,
      numbers: $('hymnLineNumbersBtn').title, left: $('hymnLeftToolToggle').title,
      stored: [localStorage.getItem('corvale-hymn-editor-font-scale'), localStorage.getItem('corvale-hymn-editor-line-numbers'),
        sessionStorage.getItem('corvale-hymn-tools-collapsed')],
    })), { scale: '105%', size: '18.9px', numbers: '显示行号', left: '展开工具箱',
      stored: ['105', '0', '{"left":true,"right":false}'] });
    const clamped = await page.evaluate(() => { applyHymnEditorFontSize(400, false); const high = $('hymnFontScaleValue').textContent;
      applyHymnEditorFontSize(10, false); const low = $('hymnFontScaleValue').textContent; applyHymnEditorFontSize(105, false); return [high, low]; });
    assert.deepEqual(clamped, ['150%', '60%']);
    await page.evaluate(() => openHymnSearch(false, true));
    await page.reload();
    await page.waitForFunction(() => window.corvaleLocalReady);
    await page.evaluate(() => window.corvaleLocalReady);
    await openItem(1);
    const after = await page.evaluate(() => ({ ratio: Math.round(hymnSplitRatio * 100), scale: $('hymnFontScaleValue').textContent,
      numbers: hymnEditorLineNumbersEnabled, left: $('hymnEditor').classList.contains('left-tools-collapsed') }));
    assert.deepEqual(after, { ratio: 50, scale: '105%', numbers: false, left: true });
    assert.deepEqual(page.pageErrors, []);
  });
});
