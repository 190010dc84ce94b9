// The meeting-flow reference tokens the server writes (tests/flow/meeting_flow_state_test.cpp,
// TokenEscapesLikeJsonStringify) are the very bytes Chromium's JSON.stringify makes of the same
// keys, so a console's membership lookup finds them.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { sharedChromium } from './real_server.mjs';

// The id of each case and the token the server writes for ["lyrics", id, id].
const SERVER_TOKENS = [
  ['主日', '["lyrics","主日","主日"]'],
  ['a"b', '["lyrics","a\\"b","a\\"b"]'],
  ['a\\b', '["lyrics","a\\\\b","a\\\\b"]'],
  ['a\tb', '["lyrics","a\\tb","a\\tb"]'],
  ['a\u0001b', '["lyrics","a\\u0001b","a\\u0001b"]'],
  ['a\u2028b', '["lyrics","a\u2028b","a\u2028b"]'],
];

let browser;
before(async () => { browser = await sharedChromium(); });

test('reference tokens equal JSON.stringify byte for byte', async () => {
  const page = await browser.newPage();
  const made = await page.evaluate((ids) => ids.map((id) => JSON.stringify(['lyrics', id, id])), SERVER_TOKENS.map(([id]) => id));
  assert.deepEqual(made.map((text) => Buffer.from(text, 'utf8').toString('hex')),
    SERVER_TOKENS.map(([, token]) => Buffer.from(token, 'utf8').toString('hex')));
  const scripture = await page.evaluate(() => JSON.stringify(['scripture', 'V2', [[43, 3, 16], [43, 3, 17]]]));
  assert.equal(scripture, '["scripture","V2",[[43,3,16],[43,3,17]]]');
});
