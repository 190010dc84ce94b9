// The console's page cards drawn in Chromium from audience pages: numbers and badges, jianpu
// scores with their dropped slurs and tuplets, sermon rows, equal jianpu rows and lines classes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openLyricsConsole } from './lyrics_console_page.mjs';

let server;
let page;
before(async () => {
  ({ server, page } = await openLyricsConsole());
});
after(async () => { if (server) await server.close(); });

function score(notes, lyrics, extra = {}) { return { type: 'score', notes, lyrics, ...extra }; }

// What a drawn score shows, in plain values.
async function drawScore(item, page_ = { items: [item] }) {
  return page.evaluate((pageData) => {
    const card = createLyricsPageCard(pageData, 0);
    const block = card.querySelector('.page-jianpu');
    if (!block) return null;
    const grid = block.querySelector('.page-jianpu-grid');
    const notes = Array.from(block.querySelectorAll('.page-jianpu-note'));
    return {
      gridClass: grid.className,
      slurs: Array.from(grid.querySelectorAll('.page-jianpu-slur-group')).map((g) => g.querySelectorAll('.page-jianpu-cell').length),
      tuplets: Array.from(grid.querySelectorAll('.page-jianpu-tuplet-group')).map((g) => Number(g.dataset.tuplet)),
      bars: Array.from(grid.querySelectorAll('.page-jianpu-bar')).map((b) => b.className),
      cells: Array.from(grid.querySelectorAll('.page-jianpu-cell')).map((c) => c.className),
      notes: notes.map((n) => n.className),
      numbers: notes.map((n) => Array.from(n.childNodes).filter((c) => c.nodeType === 3).map((c) => c.nodeValue).join('')),
      rhythmDots: notes.map((n) => n.querySelectorAll('.page-jianpu-rhythm-dot').length),
      octaveDots: notes.map((n) => n.querySelectorAll('.page-jianpu-octave-dot').length),
      words: Array.from(grid.querySelectorAll('.page-jianpu-word')).map((w) => {
        const main = w.querySelector('.page-jianpu-word-main');
        const label = w.querySelector('.page-jianpu-leading-label');
        return { text: w.textContent, main: main ? main.firstChild.nodeValue : null,
          punct: main ? main.querySelector('.page-jianpu-word-punct').textContent : null, label: label ? label.textContent : null };
      }),
    };
  }, page_);
}

describe('console card previews', () => {
  test('page numbers, badges and card classes', async () => {
    const cases = [
      [0, { items: [{ type: 'text', text: 'a' }] }, { number: '01', badge: null, label: '投屏第 1 页', classes: 'page-card' }],
      [9, { items: [] }, { number: '10', badge: null, label: '投屏第 10 页', classes: 'page-card' }],
      [2, { chorus: true, repeatCount: 3, items: [] }, { number: '03', badge: '副歌 · 3 遍', label: '投屏第 3 页', classes: 'page-card' }],
      [0, { repeatCount: 2, items: [] }, { number: '01', badge: '2 遍', label: '投屏第 1 页', classes: 'page-card' }],
      [0, { chorus: true, repeatCount: 1, items: [] }, { number: '01', badge: '副歌', label: '投屏第 1 页', classes: 'page-card' }],
      [0, { sermon: true, items: [{ type: 'sermon-title', text: 't' }] }, { number: '01', badge: null, label: '投屏第 1 页', classes: 'page-card sermon' }],
      [0, { items: [score(['1'], ['a'])] }, { number: '01', badge: null, label: '投屏第 1 页', classes: 'page-card jianpu' }],
    ];
    for (const [index, data, expected] of cases) {
      const drawn = await page.evaluate(([i, d]) => {
        const card = createLyricsPageCard(d, i);
        const badge = card.querySelector('.page-badge');
        return { number: card.querySelector('.page-number').textContent, badge: badge ? badge.textContent : null,
          label: card.getAttribute('aria-label'), classes: card.className };
      }, [index, data]);
      assert.deepEqual(drawn, expected, JSON.stringify(data));
    }
  });

  test('a score whose lists differ draws nothing; slurs and tuplets keep only sound ranges', async () => {
    const six = ['1', '2', '3', '4', '5', '6'];
    const words = ['a', 'b', 'c', 'd', 'e', 'f'];
    assert.equal(await drawScore(score(['1', '2', '3', '4', '5', '6', '7', '1'], ['a', 'b', 'c', 'd', 'e', 'f', 'g'])), null);
    assert.equal(await drawScore(score([], [])), null);
    const cases = [
      [{ slurs: [[0, 2], [1, 3], [4, 5]] }, { slurs: [3, 2], tuplets: [] }],
      [{ slurs: [[3, 3], [2, 6]] }, { slurs: [], tuplets: [] }],
      [{ slurs: [[0, 1.5], ['0', 2]] }, { slurs: [], tuplets: [] }],
      [{ tuplets: [[0, 2, 3]] }, { slurs: [], tuplets: [3] }],
      [{ tuplets: [[0, 3, 3], [0, 1, 2]] }, { slurs: [], tuplets: [] }],
      [{ slurs: [[1, 2]], tuplets: [[0, 2, 3], [3, 5, 3]] }, { slurs: [2], tuplets: [3] }],
      [{ tuplets: [[0, 4, 5]] }, { slurs: [], tuplets: [5] }],
    ];
    for (const [ranges, expected] of cases) {
      const drawn = await drawScore(score(six, words, ranges));
      assert.deepEqual({ slurs: drawn.slurs, tuplets: drawn.tuplets }, expected, JSON.stringify(ranges));
      assert.equal(drawn.gridClass.includes('has-tuplet'), expected.tuplets.length > 0);
    }
    const raised = await drawScore(score(["1'", '2', '3'], ['a', 'b', 'c'], { slurs: [[0, 1]] }));
    assert.ok(raised.gridClass.includes('has-raised-slur'));
    const flat = await drawScore(score(['1', '2', '3'], ['a', 'b', 'c'], { slurs: [[0, 1]] }));
    assert.ok(!flat.gridClass.includes('has-raised-slur'));
  });

  test('notes: beams, rhythm and octave dots, joins, accidentals, duration lines and unparsed tokens', async () => {
    const drawn = await drawScore(score(['5.//', '6/', '#1\'\'', '5///', '-', '|', '3,', '||', 'b2'], ['x', 'y', 'z', 'w', '_', '|', 'v', '||', 'u'],
      { beamJoins: [7, -1, 'x', 0, 0, 0, 1, 0, 0] }));
    assert.deepEqual(drawn.bars, ['page-jianpu-bar', 'page-jianpu-bar double']);
    assert.deepEqual(drawn.notes, ['page-jianpu-note beams-2', 'page-jianpu-note beams-1', 'page-jianpu-note beams-0 has-high',
      'page-jianpu-note', 'page-jianpu-note page-jianpu-duration-line', 'page-jianpu-note beams-0', 'page-jianpu-note beams-0']);
    assert.deepEqual(drawn.cells, ['page-jianpu-cell beams-2 beam-join-2', 'page-jianpu-cell beams-1', 'page-jianpu-cell',
      'page-jianpu-cell', 'page-jianpu-cell', 'page-jianpu-cell beam-join-1', 'page-jianpu-cell']);
    assert.deepEqual(drawn.rhythmDots, [1, 0, 0, 0, 0, 0, 0]);
    assert.deepEqual(drawn.octaveDots, [0, 0, 2, 0, 0, 1, 0]);
    assert.deepEqual(drawn.numbers, ['5', '6', '1', '', '', '3', '2']);
    assert.deepEqual(drawn.words.map((w) => w.text), ['x', 'y', 'z', 'w', '\u00a0', 'v', 'u']);
    const marks = await page.evaluate(() => {
      const card = createLyricsPageCard({ items: [{ type: 'score', notes: ['#1', 'bb2', '3^', '{12}4{5}'], lyrics: ['a', 'b', 'c', 'd'] }] }, 0);
      return Array.from(card.querySelectorAll('.page-jianpu-note')).map((note) => ({
        accidental: (note.querySelector('.page-jianpu-accidental') || {}).textContent || '',
        mark: !!note.querySelector('.page-notation-mark[aria-hidden="true"]'),
        grace: Array.from(note.querySelectorAll('.page-jianpu-grace')).map((g) => g.className + ':' + g.textContent),
      }));
    });
    assert.deepEqual(marks, [
      { accidental: '♯', mark: false, grace: [] },
      { accidental: '𝄫', mark: false, grace: [] },
      { accidental: '', mark: true, grace: [] },
      { accidental: '', mark: false, grace: ['page-jianpu-grace before:12', 'page-jianpu-grace after:5'] },
    ]);
  });

  test('words keep trailing punctuation outside; labels stand before the first word', async () => {
    const words = await drawScore(score(['1', '2', '3', '4'], ['主，', '，', '_', '']));
    assert.deepEqual(words.words, [
      { text: '主，', main: '主', punct: '，', label: null },
      { text: '，', main: null, punct: null, label: null },
      { text: '\u00a0', main: null, punct: null, label: null },
      { text: '\u00a0', main: null, punct: null, label: null },
    ]);
    const chorus = await drawScore(null, { chorus: true, items: [score(['1', '2'], ['_', '主'], { verseLabel: 2 })] });
    assert.ok(chorus.gridClass.includes('label-gutter-both'));
    assert.deepEqual(chorus.words.map((w) => w.label), [null, '（副）2.']);
    const cases = [
      [{ chorus: false, label: 10 }, { gutter: null, labels: [null] }],
      [{ chorus: false, label: 3 }, { gutter: 'verse', labels: ['3.'] }],
      [{ chorus: true, label: null }, { gutter: 'chorus', labels: ['（副）'] }],
    ];
    for (const [setup, expected] of cases) {
      const drawn = await drawScore(null, { chorus: setup.chorus, items: [score(['1'], ['a'], { verseLabel: setup.label })] });
      const gutter = (drawn.gridClass.match(/label-gutter-(\w+)/) || [])[1] || null;
      assert.deepEqual({ gutter, labels: drawn.words.map((w) => w.label) }, expected, JSON.stringify(setup));
    }
  });

  test('sermon points share rows by inline group; point-only cards', async () => {
    const drawn = await page.evaluate(() => {
      const rows = (items) => {
        const card = createLyricsPageCard({ sermon: true, items }, 0);
        return {
          rows: Array.from(card.querySelectorAll('.sermon-inline-row')).map((row) => row.children.length),
          pointOnly: card.querySelectorAll('.sermon-point-only').length,
          numbers: Array.from(card.querySelectorAll('.sermon-point-number')).map((n) => n.textContent),
        };
      };
      return [
        rows([{ type: 'sermon-point', text: 'a', inlineGroup: 1, pointNumber: 1 }, { type: 'sermon-point', text: 'b', inlineGroup: 1, pointNumber: 2.7 },
          { type: 'sermon-point', text: 'c', inlineGroup: 2, pointNumber: 0 }]),
        rows([{ type: 'sermon-header', text: 'h' }, { type: 'sermon-point', text: 'a' }, { type: 'sermon-point', text: 'b' }]),
        rows([{ type: 'sermon-header', text: 'h' }, { type: 'sermon-title', text: 't' }, { type: 'sermon-point', text: 'a' }]),
      ];
    });
    assert.deepEqual(drawn, [
      { rows: [2, 1], pointOnly: 3, numbers: ['1.', '2.'] },
      { rows: [], pointOnly: 2, numbers: [] },
      { rows: [], pointOnly: 0, numbers: [] },
    ]);
  });

  test('fitted cards stay inside; jianpu rows get equal widths only when asked and with two grids', async () => {
    const gaps = await page.evaluate(async () => {
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:480px;display:grid;';
      host.id = 'pages';
      document.body.appendChild(host);
      const long = { type: 'score', notes: ['1', '2', '3', '4', '5', '6', '7', '1'], lyrics: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'] };
      const short = { type: 'score', notes: ['1', '2', '3'], lyrics: ['a', 'b', 'c'] };
      const fitWith = (equal, items) => {
        lyricsSettings.notationEqualWidth = equal;
        host.textContent = '';
        const card = createLyricsPageCard({ items }, 0);
        host.appendChild(card);
        const lines = card.querySelector('.page-lines');
        fitCardText(lines);
        const box = lines.getBoundingClientRect();
        const inside = Array.from(lines.querySelectorAll('.page-jianpu-cell')).every((cell) => {
          const rect = cell.getBoundingClientRect();
          return rect.left >= box.left + 1.5 && rect.right <= box.right - 1.5;
        });
        return { inside, size: parseFloat(lines.style.fontSize) > 1,
          gaps: Array.from(lines.querySelectorAll('.page-jianpu-grid')).map((grid) => grid.style.getPropertyValue('--page-jianpu-cell-gap')) };
      };
      const results = [fitWith(false, [long, short]), fitWith(true, [short]), fitWith(true, [long, short])];
      host.remove();
      return results;
    });
    assert.deepEqual(gaps[0], { inside: true, size: true, gaps: ['', ''] });
    assert.deepEqual(gaps[1], { inside: true, size: true, gaps: [''] });
    assert.equal(gaps[2].inside, true);
    assert.ok(gaps[2].gaps.every((gap) => /^\d+\.\d\dpx$/.test(gap)), gaps[2].gaps.join());
    assert.ok(parseFloat(gaps[2].gaps[1]) > parseFloat(gaps[2].gaps[0]), 'the shorter row spreads wider');
  });

  test('the card grid lines class follows the tallest page', async () => {
    const cases = [
      [{ linesPerPage: 4, pages: [{ visualRows: 7 }, { visualRows: 2 }] }, 8],
      [{ linesPerPage: 4, pages: [{ visualRows: 9 }] }, 12],
      [{ linesPerPage: 2, pages: [{ visualRows: 5 }] }, 5],
      [{ linesPerPage: 4, pages: [{ visualRows: 1 }] }, 4],
      [{ linesPerPage: 2, pages: [{ linesPerPage: 3 }] }, 2],
      [{ linesPerPage: 1, pages: [{}] }, 1],
      [{ linesPerPage: 1, pages: [{ visualRows: 6 }] }, 8],
    ];
    for (const [output, expected] of cases)
      assert.equal(await page.evaluate((o) => linesClassFor(o), output), expected, JSON.stringify(output));
    assert.equal(page.pageErrors.length, 0, page.pageErrors.join('\n'));
  });
});
