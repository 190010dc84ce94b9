// The audio player in the lyrics console, in Chromium against the real server: it plays local
// files, holds the player role and carries out the commands of phones and other console pages.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { settlesTo, startServer, waitFor } from './real_server.mjs';

const SHOTS = process.env.CORVALE_SCREENSHOT_DIR || '';
const CONSOLE_MEMBERS = ['open', 'isOpen', 'handleShortcut', 'closeLrcEditor', 'cancelLyricsProjection', 'syncProjection',
  'syncRemote', 'syncAccessUrl', 'applyLanguage'];
const PHONE = { 'X-Forwarded-For': '192.168.1.60', 'X-Forwarded-Proto': 'https', 'Content-Type': 'application/json' };

let server;

// A mono 8 kHz WAV of `seconds` of a quiet tone.
function wav(seconds) {
  const rate = 8000;
  const samples = rate * seconds;
  const buffer = Buffer.alloc(44 + samples * 2);
  buffer.write('RIFF', 0);
  buffer.writeUInt32LE(36 + samples * 2, 4);
  buffer.write('WAVEfmt ', 8);
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(1, 20);
  buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(rate, 24);
  buffer.writeUInt32LE(rate * 2, 28);
  buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34);
  buffer.write('data', 36);
  buffer.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) buffer.writeInt16LE(Math.round(800 * Math.sin(i / 4)), 44 + i * 2);
  return buffer;
}

async function call(body) {
  const response = await fetch(server.origin + '/api/audio-remote', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'User-Agent': 'Mozilla/5.0 (X11; Linux x86_64)' },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

async function record() {
  const response = await fetch(server.origin + '/api/state');
  return (await response.json()).audioRemote;
}

async function phoneCommand(cookie, body) {
  const response = await fetch(server.origin + '/music/api/command', {
    method: 'POST', headers: { ...PHONE, Cookie: cookie }, body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

async function phoneCookie() {
  const config = await (await fetch(server.origin + '/music/api/config')).json();
  const response = await fetch(server.origin + '/music/api/login', {
    method: 'POST', headers: PHONE, body: JSON.stringify({ password: config.password }),
  });
  assert.equal(response.status, 200);
  return response.headers.get('set-cookie').split(';')[0];
}

describe('audio player in the lyrics console', () => {
  before(async () => { server = await startServer(); });
  after(async () => { await server.close(); });

  test('plays local files, holds the role and obeys phones and other consoles', async () => {
    const context = await server.browser({ locale: 'en-US', args: ['--autoplay-policy=no-user-gesture-required'] });
    const player = await server.open(context, '/lyrics');
    await player.waitForFunction(() => window.CorvaleAudioPlayer);
    assert.deepEqual(await player.evaluate(() => Object.keys(window.CorvaleAudioPlayer).sort()), [...CONSOLE_MEMBERS].sort());
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.isOpen()), false);
    await player.evaluate(() => window.CorvaleAudioPlayer.open());
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.isOpen()), true);

    await player.setInputFiles('#audioFiles', [
      { name: 'first.wav', mimeType: 'audio/wav', buffer: wav(30) },
      { name: 'second.wav', mimeType: 'audio/wav', buffer: wav(40) },
      { name: 'first.lrc', mimeType: 'text/plain', buffer: Buffer.from('[00:00.00]Amazing grace\n[00:01.50]How sweet the sound\n') },
    ]);
    const claimed = await waitFor(async () => {
      const current = await record();
      return current.endpointId && current.playlists.length === 1 && current.playlists[0].tracks.length === 2 ? current : null;
    }, 'the console claims the role with its two tracks');
    assert.equal(claimed.system, 'Linux');
    assert.deepEqual(claimed.playlists[0].tracks.map((track) => track.name), ['first', 'second']);
    await waitFor(async () => (await record()).playlists[0].tracks[0].hasLyrics, 'the first track has timed lyrics');

    // A phone's "select" is carried out at the player's next report at the latest and acknowledged.
    const cookie = await phoneCookie();
    const selected = await phoneCommand(cookie, { command: 'select', playlistIndex: 0, trackIndex: 1 });
    assert.equal(selected.status, 200, JSON.stringify(selected.body));
    await waitFor(async () => {
      const current = await record();
      return current.trackIndex === 1 && current.command === null && current.playing ? current : null;
    }, 'the player selected the second track and acknowledged it', 20000);
    if (SHOTS) await player.screenshot({ path: `${SHOTS}/console-player.png` });

    assert.equal((await phoneCommand(cookie, { command: 'select', playlistIndex: 0, trackIndex: 0 })).status, 200);
    await waitFor(async () => (await record()).trackIndex === 0 && (await record()).command === null, 'back to the first', 20000);

    // "lyrics" from a console, handed over as the live sync would: the lines follow on the displays.
    const lyricsCommand = await call({ action: 'command', endpointId: 'console-page-000001', command: 'lyrics' });
    assert.equal(lyricsCommand.status, 200, JSON.stringify(lyricsCommand.body));
    // The stream can bring an older snapshot after a newer one: the command is still carried out once.
    await player.evaluate((state) => {
      window.CorvaleAudioPlayer.syncRemote(state);
      window.CorvaleAudioPlayer.syncRemote({ ...state, commandSeq: state.commandSeq - 1, command: null, revision: state.revision - 1 });
      window.CorvaleAudioPlayer.syncRemote(state);
    }, lyricsCommand.body.audioRemote);
    const projected = await waitFor(async () => {
      const state = await (await fetch(server.origin + '/api/state')).json();
      return state.mode === 'lyrics' && state.lyrics && state.lyrics.preview && state.audioRemote.lyricsEnabled ? state : null;
    }, 'the lyrics preview is projected', 15000);
    assert.equal(projected.lyrics.songName, 'first');
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.cancelLyricsProjection()), true);
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.cancelLyricsProjection()), false);
    await waitFor(async () => {
      const state = await (await fetch(server.origin + '/api/state')).json();
      return !(state.lyrics && state.lyrics.preview) && !state.audioRemote.lyricsEnabled;
    }, 'the preview ended and the player reported it');
    await player.click('#audioLrcEdit');
    await settlesTo(() => player.inputValue('#audioLrcText'), '[00:00.00]Amazing grace\n[00:01.50]How sweet the sound\n');
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.closeLrcEditor()), true);
    assert.equal(await player.evaluate(() => window.CorvaleAudioPlayer.closeLrcEditor()), false);

    // A second console page shows that player through syncRemote and drives it.
    const other = await server.open(context, '/lyrics');
    await other.waitForFunction(() => window.CorvaleAudioPlayer);
    await other.evaluate(async () => {
      const state = await (await fetch('/api/state')).json();
      window.CorvaleAudioPlayer.syncRemote(state.audioRemote);
      window.CorvaleAudioPlayer.open();
    });
    await waitFor(() => other.evaluate(() => {
      const current = document.querySelector('#audioTracks li.current');
      return current && current.textContent.includes('first') && document.getElementById('audioPanelSystem').textContent === 'Linux';
    }), 'the other page shows the player');
    await other.click('button[data-audio-command="next"]');
    await waitFor(async () => {
      const current = await record();
      return current.trackIndex === 1 && current.command === null ? current : null;
    }, 'the other page\'s next reached the player', 20000);
    assert.deepEqual(player.pageErrors, []);
    assert.deepEqual(other.pageErrors, []);

    await player.close({ runBeforeUnload: true });
    await waitFor(async () => (await record()).endpointId === '', 'leaving the page released the role', 20000);
  });

  test('shuffle reaches every track but the current one, the last included when none is current', async () => {
    const context = await server.browser({ locale: 'en-US', args: ['--autoplay-policy=no-user-gesture-required'] });
    const player = await server.open(context, '/lyrics');
    await player.waitForFunction(() => window.CorvaleAudioPlayer);
    await player.evaluate(() => window.CorvaleAudioPlayer.open());
    // Long enough that no track ends, and picks a next one of its own, during the test.
    const files = (prefix) => ['a', 'b', 'c'].map((name) => ({ name: `${prefix}${name}.wav`, mimeType: 'audio/wav', buffer: wav(60) }));
    await player.setInputFiles('#audioFiles', files('one-'));
    await waitFor(async () => {
      const current = await record();
      return current.endpointId && current.playlists.length === 1 && current.playlists[0].tracks.length === 3;
    }, 'the console holds the role with three tracks');
    await player.selectOption('#audioMode', 'shuffle');
    // Only the page holding the role reports the mode, so "next" is carried out right here.
    await waitFor(async () => (await record()).mode === 'shuffle', 'the player reports shuffle');
    // "next" with Math.random held at one draw; the pick shows as the current row at once.
    const nextWith = (draw) => player.evaluate((value) => {
      const real = Math.random;
      Math.random = () => value;
      try {
        document.querySelector('button[data-audio-command="next"]').click();
      } finally {
        Math.random = real;
      }
      return [...document.querySelectorAll('#audioTracks li')].findIndex((row) => row.classList.contains('current'));
    }, draw);
    const HIGHEST = 0.9999;
    for (const [draw, expected, what] of [
      [HIGHEST, 2, 'no current track: the highest draw is the last track'],
      [HIGHEST, 1, 'from the last: the highest draw skips it'],
      [0, 0, 'from the middle: the lowest draw is the first'],
      [0, 1, 'from the first: the lowest draw skips it'],
      [HIGHEST, 2, 'from the middle: the highest draw is the last'],
    ]) assert.equal(await nextWith(draw), expected, what);
    // A second list starts with no current track: the lowest draw is its first.
    await player.setInputFiles('#audioFiles', files('two-'));
    await player.waitForFunction(() => document.querySelectorAll('#audioPlaylists button').length === 2);
    await player.click('#audioPlaylists button:nth-child(2)');
    await player.waitForFunction(() => document.querySelector('#audioPlaylists button:nth-child(2)').classList.contains('active'));
    assert.equal(await nextWith(0), 0, 'no current track: the lowest draw is the first');
    assert.deepEqual(player.pageErrors, []);
    await player.close({ runBeforeUnload: true });
    await waitFor(async () => (await record()).endpointId === '', 'leaving the page released the role', 20000);
  });
});
