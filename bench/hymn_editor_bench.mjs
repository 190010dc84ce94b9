// The hymn editor's work per input in Chromium on the served console: the text check with the
// syntax-highlight frame on 1000 lines of score blocks and on 1000 plain lines, and the tidy and
// the regrouping of the score text.
// Run from tests/browser (for playwright-core): CORVALE_BINARY=<program> node ../../bench/hymn_editor_bench.mjs
import { startServer } from '../tests/browser/real_server.mjs';

const RUNS = Number(process.env.CORVALE_BENCH_RUNS) || 20;
const server = await startServer();
try {
  const page = await server.open(await server.browser(), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  const figures = await page.evaluate((runs) => {
    const block = ['N: 5.3/2/1|1-6,5,|', 'L1: 主啊我|要赞美|', 'L2: 你的名|永不变|', 'L3: 直到那|一天来|', ''];
    const score = [];
    while (score.length < 1000) score.push(...block);
    const scoreText = score.slice(0, 1000).join('\n');
    const plainText = Array.from({ length: 1000 }, (_, i) => `第 ${i + 1} 行 主的恩典够我用 Grace upon grace`).join('\n');
    const area = $('hymnEditorText');
    $('hymnSearchOverlay').classList.add('on');
    $('hymnEditor').hidden = false;
    setHymnSyntaxHighlight(true, false);
    function median(list) { const sorted = list.slice().sort((a, b) => a - b); return sorted[Math.floor(sorted.length / 2)]; }
    // One typed character at the end of a line: the check, then the highlight frame.
    function perInput(text) {
      area.value = text;
      resetHymnSyntaxHighlight();
      renderHymnSyntaxHighlight();
      const times = [];
      for (let run = 0; run < runs; run += 1) {
        area.value = run % 2 ? text : text.replace('\n', 'x\n');
        const began = performance.now();
        inspectHymnEditor();
        renderHymnSyntaxHighlight();
        times.push(performance.now() - began);
      }
      return { median: median(times), worst: Math.max(...times) };
    }
    function timed(fn) {
      const times = [];
      for (let run = 0; run < runs; run += 1) {
        const began = performance.now();
        fn();
        times.push(performance.now() - began);
      }
      return { median: median(times), worst: Math.max(...times) };
    }
    return {
      scoreInput: perInput(scoreText),
      plainInput: perInput(plainText),
      tidy: timed(() => formatJianpuNotationText(scoreText)),
      regroup: timed(() => paginateHymnEditorContent(scoreText, 4)),
    };
  }, RUNS);
  for (const [name, figure] of Object.entries(figures))
    console.log(`${name}: median ${figure.median.toFixed(2)} ms, worst ${figure.worst.toFixed(2)} ms`);
} finally {
  await server.close();
}
