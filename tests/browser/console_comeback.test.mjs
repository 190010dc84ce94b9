// A console that another browser shut out and let back in keeps the service on the screens: the
// main computer's consoles go to the busy page while a second browser holds the console and come
// back by themselves when it lets go, and the verse on air stays on the console and on every
// display. An operator who reloads the scripture console by hand still starts from a clear screen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { postsTo, startServer, timeLimit, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

// The verse the server has on air, as every page is told of it.
async function liveVerseRef() {
  const state = await (await fetch(`${server.origin}/api/state`)).json();
  return state.verse ? state.verse.ref : null;
}

async function lockButtonReady(page) {
  const button = page.locator('#consoleLockButton');
  await button.waitFor();
  await waitFor(async () => !(await button.isDisabled()), 'the lock button is ready');
  return button;
}

async function lyricsConsole(context) {
  const page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

// Waits until the page has come back from the busy page as its console and finished starting.
async function backAsConsole(page, ready) {
  await page.waitForSelector(ready, { timeout: timeLimit(15000) });
  await page.waitForFunction(() => window.corvaleLocalReady && !document.body.hasAttribute('data-console-busy'));
  await page.evaluate(() => window.corvaleLocalReady);
}

describe('a console let back in', () => {
  test('keeps the verse on air on the console and every display; a reload by hand clears it', async () => {
    const main = await server.browser();
    const scripture = await server.console(main);
    const lyrics = await lyricsConsole(main);
    const projector = await server.browser();
    const displays = [await server.open(projector, '/display'), await server.open(projector, '/display')];
    const secondBrowser = await server.browser();
    const second = await lyricsConsole(secondBrowser);

    await scripture.fill('#q', 'John 3:16');
    await scripture.waitForSelector('#refhint:not([hidden])');
    await scripture.keyboard.press('Enter');
    for (const [index, display] of displays.entries()) {
      await waitFor(async () => /For God so loved the world/.test(await display.textContent('#verse')), `display ${index + 1} shows John 3:16`);
    }
    await waitFor(async () => /John 3:16/.test(await scripture.textContent('#liveRef')), 'the console shows John 3:16 on air');
    const ref = await liveVerseRef();
    const clearsBefore = postsTo(scripture, '/api/clear').length;
    const scrollStopsBefore = postsTo(scripture, '/api/style').filter((body) => body.scroll === 0).length;

    // The second browser takes the console (Alt+/ clicks the same button) and lets it go again.
    const button = await lockButtonReady(second);
    await button.click();
    await waitFor(async () => (await button.getAttribute('aria-pressed')) === 'true', 'the second browser holds the console');
    for (const page of [scripture, lyrics]) await page.waitForSelector('body[data-console-busy]', { timeout: timeLimit(15000) });
    await button.click();
    await waitFor(async () => (await button.getAttribute('aria-pressed')) === 'false', 'the second browser has let go');
    await backAsConsole(scripture, '#books .bitem');
    await backAsConsole(lyrics, '#lyricsHeader');

    // Back, the console shows the verse still on air, and five seconds on nothing has taken it off.
    await waitFor(async () => /John 3:16/.test(await scripture.textContent('#liveRef')), 'the console is back with John 3:16 on air');
    await new Promise((resolve) => setTimeout(resolve, 5000));
    assert.equal(await liveVerseRef(), ref);
    assert.match(await scripture.textContent('#liveRef'), /John 3:16/);
    for (const [index, display] of displays.entries()) {
      assert.match(await display.textContent('#verse'), /For God so loved the world/, `display ${index + 1}`);
    }
    assert.equal(postsTo(scripture, '/api/clear').length, clearsBefore, 'the console that came back cleared nothing');
    assert.equal(postsTo(scripture, '/api/style').filter((body) => body.scroll === 0).length, scrollStopsBefore,
      'the console that came back stopped no scrolling');

    // The operator reloads the console by hand: it starts from a clear screen, as when opened.
    await scripture.reload();
    await scripture.waitForFunction(() => window.corvaleLocalReady && document.querySelector('#books .bitem'));
    await scripture.evaluate(() => window.corvaleLocalReady);
    await waitFor(async () => (await liveVerseRef()) === null, 'the reload by hand cleared the projection');
    for (const [index, display] of displays.entries()) {
      await waitFor(async () => (await display.textContent('#verse')).trim() === '', `display ${index + 1} is clear`);
    }
    assert.equal(postsTo(scripture, '/api/clear').length, clearsBefore + 1);
    assert.deepEqual([scripture, lyrics, second, ...displays].flatMap((page) => page.pageErrors), []);
    await Promise.all([main, projector, secondBrowser].map((context) => context.close()));
  });

  // The tab's mark that it comes back by itself is the busy page's to give: reloaded or left by
  // hand, the busy page opens the console as the operator does, from a clear screen.
  test('the busy page reloaded or left by hand opens the console by hand; only its own return keeps the screens', async () => {
    const main = await server.browser();
    const scripture = await server.console(main);
    const secondBrowser = await server.browser();
    const button = await lockButtonReady(await lyricsConsole(secondBrowser));
    const verses = await (await fetch(`${server.origin}/api/verses?book=43&chapter=3`)).json();
    const verse = verses.find((entry) => Number(entry.verse) === 16);
    const setHeld = async (held) => {
      await button.click();
      await waitFor(async () => (await button.getAttribute('aria-pressed')) === String(held),
        held ? 'the second browser holds the console' : 'the second browser has let go');
    };
    // While held, the busy page's look at the lease fails, so it cannot learn of the release
    // before the operator's own reload or address takes the tab.
    let leaseHidden = false;
    await scripture.route('**/api/console-lock', (route) => (leaseHidden ? route.abort() : route.continue()));
    const byHand = async (act) => {
      leaseHidden = true;
      await setHeld(false);
      scripture.once('framenavigated', () => { leaseHidden = false; });
      await act();
    };
    for (const c of [
      { name: 'reloaded after the release', leave: () => byHand(() => scripture.reload()), clears: true },
      { name: 'its address typed after the release', leave: () => byHand(() => scripture.goto(`${server.origin}/control`)),
        clears: true },
      { name: 'reloaded while busy, then back by itself', clears: false, leave: async () => {
        await scripture.reload();
        await scripture.waitForSelector('body[data-console-busy]');
        await setHeld(false);
      } },
    ]) {
      await server.postJson('/api/show', { ids: [verse.id] });
      await waitFor(async () => (await liveVerseRef()) !== null, `${c.name}: the verse is on air`);
      const clears = postsTo(scripture, '/api/clear').length;
      await setHeld(true);
      await scripture.waitForSelector('body[data-console-busy]', { timeout: timeLimit(15000) });
      await c.leave();
      await backAsConsole(scripture, '#books .bitem');
      assert.equal(await scripture.evaluate(() => window.CorvaleSession.returned), !c.clears, `${c.name}: came back by itself`);
      if (c.clears) {
        await waitFor(async () => (await liveVerseRef()) === null, `${c.name}: the projection is cleared`);
        assert.equal(postsTo(scripture, '/api/clear').length, clears + 1, c.name);
      } else {
        assert.equal(postsTo(scripture, '/api/clear').length, clears, `${c.name}: nothing cleared`);
        assert.notEqual(await liveVerseRef(), null, `${c.name}: the verse stays on air`);
      }
    }
    assert.deepEqual(scripture.pageErrors, []);
    await Promise.all([main, secondBrowser].map((context) => context.close()));
  });
});
