// The hymn editor's reading of the lyrics format in Chromium on the served console: note and
// lyric cells, their alignment, the normal forms of prefix lines, completed rows, the blank-line
// rules and the regrouping into cards.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openLyricsConsole } from './lyrics_console_page.mjs';

let server;
let page;
before(async () => {
  ({ server, page } = await openLyricsConsole());
});
after(async () => { if (server) await server.close(); });

// Runs a page function by name over a list of argument lists.
function callEach(name, argsList) {
  return page.evaluate(([fn, list]) => list.map((args) => window[fn](...args)), [name, argsList]);
}

describe('hymn editor format', () => {
  test('note cells keep parentheses with their notes and carry their offsets', async () => {
    const cases = [
      ['1(23)5|', [['1', 0, 1], ['(2', 1, 3], ['3)', 3, 5], ['5', 5, 6], ['|', 6, 7]]],
      ['T(123)45||', [['T(1', 0, 3], ['2', 3, 4], ['3)', 4, 6], ['4', 6, 7], ['5', 7, 8], ['||', 8, 10]]],
      ['{12}#5\'\'./^ - x', [['{12}#5\'\'./^', 0, 11], ['-', 12, 13], ['x', 14, 15]]],
      [')1(', [[')', 0, 1], ['1', 1, 2], ['(', 2, 3]]],
    ];
    const got = await callEach('tokenizeLyricsJianpuNotes', cases.map(([text]) => [text]));
    cases.forEach(([text, expected], i) => {
      assert.deepEqual(got[i].map((e) => [e.token, e.start, e.end]), expected, text);
    });
  });

  test('lyric cells: CJK one by one, words with their joiners, punctuation on its cell', async () => {
    const cases = [
      ['主 耶稣，', [['主', 'cjk'], ['耶', 'cjk'], ['稣，', 'cjk']]],
      ["Lord's  well-done, amen", [["Lord's", 'word'], ['well-done,', 'word'], ['amen', 'word']]],
      ['（主）|_。||', [['（主）', 'cjk'], ['|', 'bar'], ['_。', 'blank'], ['||', 'bar']]],
      ['，主', [['，主', 'cjk']]],
      ['- x - 《', [['-', 'symbol'], ['x', 'word'], ['-《', 'symbol']]],
      ['𠀀a', [['𠀀', 'cjk'], ['a', 'word']]],
    ];
    const got = await callEach('tokenizeLyricsJianpuLyrics', cases.map(([text]) => [text]));
    cases.forEach(([text, expected], i) => {
      assert.deepEqual(got[i].map((e) => [e.token, e.kind]), expected, text);
    });
  });

  test('alignment by measure, strict and padded', async () => {
    const cases = [
      ['12|', '主|', false, { error: 'count', noteCells: 2, lyricCells: 1, cell: 3 }],
      ['12|', '主耶稣|', false, { error: 'count', noteCells: 2, lyricCells: 3, cell: 3 }],
      ['12|3', '主耶||稣', false, { error: 'bar', cell: 3 }],
      ['1-2|', '主耶|', false, { error: '', normalized: ['主', '耶', '|'], rendered: ['主', '', '耶', '|'] }],
      ['(12)|3', '主耶|稣', false, { error: '', normalized: ['主', '耶', '|', '稣'], rendered: ['主', '耶', '|', '稣'] }],
      ['12', '主耶稣', false, { error: 'count', noteCells: 2, lyricCells: 3, cell: 3 }],
      ['12|', '主耶|稣', false, { error: 'count', noteCells: 0, lyricCells: 1, cell: 4 }],
      ['123|4', '主耶', true, { error: '', normalized: ['主', '耶', '_', '|', '_'], rendered: ['主', '耶', '_', '|', '_'] }],
      ['12|34', '主耶稣', true, { error: '', normalized: ['主', '耶', '|', '稣', '_'], rendered: ['主', '耶', '|', '稣', '_'] }],
      ['12', '主|', true, { error: 'bar', cell: 3 }],
    ];
    const got = await page.evaluate((list) => list.map(([notes, lyrics, pad]) => alignJianpuLyrics(
      tokenizeLyricsJianpuNotes(notes), tokenizeLyricsJianpuLyrics(lyrics), pad)), cases);
    cases.forEach(([notes, lyrics, pad, expected], i) => {
      const picked = Object.fromEntries(Object.keys(expected).map((key) => [key, got[i][key]]));
      assert.deepEqual(picked, expected, `${notes} / ${lyrics} / ${pad}`);
    });
  });

  test('typing and compact forms of prefix lines', async () => {
    const cases = [
      ['N:1', false, 'N: 1'],
      ['L1:   主', false, 'L1: 主'],
      ['  D:  mf ', false, '  D: mf'],
      ['D:loud', false, 'D: loud'],
      ['L: 主 耶 稣 ，', false, 'L: 主 耶 稣 ，'],
      ['L: 主 耶 稣 ，', true, 'L: 主耶稣，'],
      ['L: Lord   Jesus', true, 'L: Lord Jesus'],
      ['N: 1 2', true, 'N: 12'],
      ['N: 1 2', false, 'N: 1 2'],
      ['N: 1 .', true, 'N: 1 .'],
      ['@music 1=C 4/4', true, '@music 1=C 4/4'],
      ['hello \t', true, 'hello'],
      ['hello \t', false, 'hello \t'],
      ['L10: x', false, 'L10: x'],
    ];
    const got = await callEach('normalizeHymnJianpuLine', cases.map(([line, compact]) => [line, compact]));
    cases.forEach(([line, compact, expected], i) => assert.equal(got[i], expected, `${line} (${compact})`));
  });

  test('completing lyric rows under their note lines', async () => {
    const cases = [
      [['N: 123|4', 'L: 主耶'], ['N: 123|4', 'L: 主耶_|_'], { changed: 1, skipped: 0 }],
      [['N: 12|3', '', 'L1: 主', 'L2: 主耶|稣', 'x', 'L: 哈'], ['N: 12|3', '', 'L1: 主_|_', 'L2: 主耶|稣', 'x', 'L: 哈'], { changed: 1, skipped: 0 }],
      [['N: 12', 'L: 主|耶'], ['N: 12', 'L: 主|耶'], { changed: 0, skipped: 1 }],
      [['N: 12', 'text'], ['N: 12', 'text'], { changed: 0, skipped: 1 }],
    ];
    const got = await page.evaluate((list) => list.map(([lines]) => {
      const copy = lines.slice();
      const counts = padJianpuLineGroups(copy);
      return [copy, counts];
    }), cases);
    cases.forEach(([lines, expected, counts], i) => {
      assert.deepEqual(got[i][0], expected, lines.join(' / '));
      assert.deepEqual(got[i][1], counts, lines.join(' / '));
    });
  });

  test('blank-line rules of tags, music lines and score blocks', async () => {
    const cases = [
      ['@music 1=C 4/4\nN: 1\nL: a', '@music 1=C 4/4\n\nN: 1\nL: a'],
      ['N: 1\n\nL1: a\n\nL2: b\nN: 2\nL: c', 'N: 1\nL1: a\nL2: b\n\nN: 2\nL: c'],
      ['  [*\n\na\n\n*]\nb', '[*\na\n*]\n\nb'],
      ['a\n*]\n\n\n[2\nb\n2]\n\n', 'a\n*]\n\n[2\nb\n2]\n\n'],
      ['L: a\nN: 1\nL: b\nD: f\nN: 2', 'L: a\nN: 1\nL: b\nD: f\nN: 2'],
      ['a\n\n\nb', 'a\n\n\nb'],
      ['[*\n\uE000\nb\n*]', '[*\n\uE000b\n*]'],
    ];
    const got = await callEach('formatHymnEditorSpacing', cases.map(([text]) => [text]));
    cases.forEach(([text, expected], i) => assert.equal(got[i], expected, JSON.stringify(text)));
  });

  test('regrouping into cards keeps fixed cards, tags and the caret markers', async () => {
    const cases = [
      ['a\nb\nc\nd\ne', 2, 'a\nb\n\nc\nd\n\ne'],
      ['a\n\nb\nc', 1, 'a\n\nb\n\nc'],
      ['a\nb\nc\nd\ne', 7, 'a\nb\nc\nd\n\ne'],
      ['@music 1=C 4/4\n\nN: 1\nL1: a\nL2: b\nx', 2, '@music 1=C 4/4\nN: 1\nL1: a\nL2: b\nx'],
      ['a\nb\nc\n[[\nd\n\ne\n]]\nf', 2, 'a\nb\n\nc\n\n[[\nd\n\ne\n]]\n\nf'],
      ['[*\na\nb\n*]', 2, '[*\na\nb\n*]'],
      ['@sermon\nT: t', 4, '@sermon\n\nT: t'],
      ['a\n\uE000\nb\n\uE001', 1, 'a\n\n\uE000b\uE001'],
      ['L: x\nD: f\ny', 4, 'L: x\nD: f\ny'],
    ];
    const got = await callEach('paginateHymnEditorContent', cases.map(([text, size]) => [text, size]));
    cases.forEach(([text, size, expected], i) => assert.equal(got[i], expected, `${JSON.stringify(text)} by ${size}`));
  });

  test('tag lines and their pairs', async () => {
    const got = await page.evaluate(() => {
      const text = '[*\n[2\nx [2\n主\n2]\n*]\n3]';
      return {
        lines: ['[[', ' *] ', '[+3', 'x [2', '[2]', '[1'].map((line) => hymnTagLine(line)),
        pairs: hymnSyntaxPairs(hymnSyntaxTokens(text)).map((pair) => [pair.key, pair.open.line, pair.close.line]),
        token: hymnSyntaxTokens(text)[1],
      };
    });
    assert.deepEqual(got.lines, [
      { opening: true, tokens: ['[['], text: '[[' }, { opening: false, tokens: ['*]'], text: '*]' },
      { opening: true, tokens: ['[+3'], text: '[+3' }, null, null, null]);
    assert.deepEqual(got.pairs, [['2', 1, 4], ['*', 0, 5]]);
    assert.deepEqual(got.token, { tag: '[2', start: 3, end: 5, line: 1, localStart: 0, lineStart: 3, lineEnd: 5, groupStart: 3, groupEnd: 6 });
  });
});
