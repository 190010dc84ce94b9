// Console card grid of a 60-page item in Chromium against the real server: the time from
// drawing the grid until every visible card is fitted, and the longest frame spent fitting.
// Run from tests/browser (for playwright-core): CORVALE_BINARY=<program> node ../../bench/lyrics_console_cards_bench.mjs
import { startServer } from '../tests/browser/real_server.mjs';

const RUNS = Number(process.env.CORVALE_BENCH_RUNS) || 20;
const server = await startServer();
try {
  const lines = Array.from({ length: 240 }, (_, i) => `第 ${i + 1} 行 主的恩典够我用 Grace upon grace`);
  const load = await fetch(server.origin + '/api/lyrics/load', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ songs: [{ name: 'Sixty', lines }], append: true }) });
  if (!load.ok) throw new Error(await load.text());
  const page = await server.open(await server.browser({ viewport: { width: 1920, height: 1080 } }), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  const figures = [];
  for (let run = 0; run < RUNS; run += 1) {
    figures.push(await page.evaluate(() => new Promise((resolve) => {
      const originalFit = fitCardText;
      let frameSpent = 0, longest = 0, frameStart = 0;
      fitCardText = function (host) {
        const began = performance.now();
        originalFit(host);
        frameSpent += performance.now() - began;
      };
      const grid = document.getElementById('pages');
      grid.scrollTop = 0;
      lastPagesContentKey = '';
      const start = performance.now();
      renderCurrent();
      (function watch() {
        requestAnimationFrame((now) => {
          longest = Math.max(longest, frameSpent);
          frameSpent = 0;
          frameStart = now;
          const box = grid.getBoundingClientRect();
          const visible = Array.from(grid.querySelectorAll('.page-card')).filter((card) => {
            const rect = card.getBoundingClientRect();
            return rect.bottom > box.top && rect.top < box.bottom;
          });
          if (visible.length && visible.every((card) => card.querySelector('.page-lines').style.fontSize)) {
            fitCardText = originalFit;
            resolve({ fitted: performance.now() - start, longestFitFrame: longest, visible: visible.length });
          } else watch();
        });
      })();
      void frameStart;
    })));
  }
  const sorted = (key) => figures.map((f) => f[key]).sort((a, b) => a - b);
  const median = (list) => list[Math.floor(list.length / 2)];
  const fitted = sorted('fitted');
  const longest = sorted('longestFitFrame');
  console.log(`60-page card grid, ${figures[0].visible} visible cards, ${RUNS} runs:`);
  console.log(`  all visible cards fitted: median ${median(fitted).toFixed(1)} ms, worst ${fitted[fitted.length - 1].toFixed(1)} ms (goal < 300 ms)`);
  console.log(`  longest frame spent fitting: median ${median(longest).toFixed(1)} ms, worst ${longest[longest.length - 1].toFixed(1)} ms (goal <= 16 ms)`);
} finally { await server.close(); }
