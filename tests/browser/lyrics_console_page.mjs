// The lyrics console served by the real program, started and ready for its page functions.
import { startServer } from './real_server.mjs';

export async function openLyricsConsole() {
  const server = await startServer();
  const page = await server.open(await server.browser(), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  return { server, page };
}
