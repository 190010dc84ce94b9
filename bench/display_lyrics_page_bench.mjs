// How long a display page takes from the console's select request to the new lyrics page drawn
// and fitted, in Chromium at 1920 × 1080 against the real server: the long score hymn of
// lyrics_samples.h beside a plain 40-line song, 50 page changes each.
// Run from the source folder: CORVALE_BINARY=build/corvale-dock node bench/display_lyrics_page_bench.mjs
import { startServer } from '../tests/browser/real_server.mjs';

const CHANGES = 50;

// The same texts as bench/lyrics_samples.h.
function longHymnWithScores() {
  const lines = ['@music 1=D 3/4', ''];
  const notes = ['N: 5,|1.2/3|2-1|', 'N: 3.4/5|6-5|', 'N: 5.4/3|2.1/2|', 'N: 3--|1--||'];
  const words = ['主|恩典何|甘甜|', '救我脱|罪恶|', '前我失|丧今被|', '寻|回||'];
  for (let verse = 0; verse < 8; verse++) {
    notes.forEach((line, k) => {
      if (k === 0) lines.push(verse % 2 === 0 ? 'D: mf' : 'D: p');
      lines.push(line);
      for (let row = 1; row <= 4; row++) lines.push(`L${row}: ${words[k]}`);
      lines.push('');
    });
    if (verse % 2 === 1) lines.push('[*', 'N: 1.2/3|2-1|', 'L: 哈利路|亚们|', '', 'N: 5,--|1--||', 'L: 阿|们||', '*]', '');
  }
  lines.push('[[', '阿们', '阿们', ']]');
  return lines;
}

function plainSong40Lines() {
  const lines = [];
  for (let verse = 0; verse < 10; verse++) {
    if (verse > 0) lines.push('');
    lines.push('Amazing grace! how sweet the sound', 'That saved a wretch like me!', 'I once was lost, but now am found,',
      'Was blind, but now I see.');
  }
  return lines;
}

async function post(origin, route, body) {
  const response = await fetch(origin + route, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body) });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${route}: ${JSON.stringify(reply)}`);
  return reply;
}

// The request is sent from the page itself, so both ends are read from one clock; the page's
// render pass draws and fits in one task, so the mutation callback sees the fitted page.
async function timePageChange(page, songIndex, pageIndex) {
  return page.evaluate(({ songIndex: song, pageIndex: index }) => new Promise((resolve, reject) => {
    const verse = document.getElementById('verse');
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve(performance.now() - start);
    });
    observer.observe(verse, { childList: true });
    const start = performance.now();
    fetch(window.corvalePath('/api/lyrics/select'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ songIndex: song, pageIndex: index, project: true }) }).catch(reject);
  }), { songIndex, pageIndex });
}

// Times the page's own part: each state message's handler, which draws and fits in one go.
function recordRenderPasses() {
  window.corvaleRenderTimes = [];
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    set onmessage(handler) {
      super.onmessage = (event) => {
        const start = performance.now();
        handler.call(this, event);
        window.corvaleRenderTimes.push(performance.now() - start);
      };
    }
  };
}

function quantile(sorted, q) { return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]; }

const server = await startServer();
try {
  await post(server.origin, '/api/lyrics/load', { songs: [{ name: 'Score hymn', lines: longHymnWithScores() },
    { name: 'Plain song', lines: plainSong40Lines() }], append: false });
  const context = await server.browser({ viewport: { width: 1920, height: 1080 } });
  const page = await server.open(context, '/display', { init: recordRenderPasses });
  for (const [songIndex, name] of [[0, 'score hymn'], [1, 'plain 40-line song']]) {
    const first = await post(server.origin, '/api/lyrics/select', { songIndex, pageIndex: 0, project: true });
    const pages = first.lyrics.totalPages;
    await page.waitForFunction(() => document.querySelector('#stage.on'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    const times = [];
    await page.evaluate(() => { window.corvaleRenderTimes.length = 0; });
    for (let change = 1; change <= CHANGES; change++) times.push(await timePageChange(page, songIndex, change % pages));
    const passes = await page.evaluate(() => window.corvaleRenderTimes.slice());
    const figures = (list) => {
      const sorted = list.slice().sort((a, b) => a - b);
      return `median ${quantile(sorted, 0.5).toFixed(1)} ms, p95 ${quantile(sorted, 0.95).toFixed(1)} ms`;
    };
    console.log(`${name}: ${pages} pages, ${CHANGES} changes; request to fitted page ${figures(times)}; ` +
      `render pass ${figures(passes)}`);
  }
} finally {
  await server.close();
}
