// A stand-in for the cloud song service on loopback, for the console tests: songs to search and
// open, the device's own submissions, a review queue, published songs and a review history,
// each request it saw, and switches that make it fail or revoke the token.
import { createHash } from 'node:crypto';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

export const TOKEN = 'tok-browser-test';

// The private credential the program reads at start: mode 0600, in the instance folder.
export function placeCredential(dataFolder, { role = 'contributor', contentTypes = ['lyrics', 'score', 'sermon'],
  nickname = '测试同工', church = 'Grace', token = TOKEN } = {}) {
  mkdirSync(dataFolder, { recursive: true });
  const file = join(dataFolder, 'corvale-server.json');
  writeFileSync(file, JSON.stringify({ nickname, church, deviceId: 'device-1', uploadToken: token, role, contentTypes }),
    { mode: 0o600 });
  chmodSync(file, 0o600);
}

const REVIEW_RESULTS = { approve: 'approved', return: 'returned', reject: 'rejected' };
const SONG_RESULTS = { remove: 'removed', restore: 'approved' };

export async function startFakeCloud() {
  const state = {
    role: 'contributor', contentTypes: ['lyrics', 'score', 'sermon'],
    songs: [], submissions: [], reviews: [], published: [], history: [],
    counts: null,          // a fixed counts answer instead of the one worked out from the lists
    down: false,           // every answer is a 500
    revoked: false,        // every answer is a 401 for the token
    requests: [],
    nextId: 1,
  };

  function revision() {
    const summary = state.submissions.map((entry) => [entry.contentHash, entry.status]);
    return createHash('sha256').update(JSON.stringify(summary)).digest('hex');
  }
  function countsAnswer() {
    if (state.counts) return { submissionRevision: revision(), ...state.counts };
    const open = state.submissions.filter((entry) => ['pending', 'returned', 'rejected'].includes(entry.status));
    const by = (status) => open.filter((entry) => entry.status === status).length;
    return { role: state.role, contentTypes: state.contentTypes, submissionRevision: revision(),
      submissionCount: open.length, pendingSubmissionCount: by('pending'), returnedSubmissionCount: by('returned'),
      rejectedSubmissionCount: by('rejected'), pendingReviewCount: state.reviews.length };
  }
  function mine(statusOnly) {
    const newest = [...state.submissions].reverse();
    const answer = { submissionRevision: revision(),
      submissionStatuses: newest.map((entry) => ({ contentHash: entry.contentHash, status: entry.status, publishedAvailable: true })) };
    if (!statusOnly) answer.submissions = newest.map(({ contentHash, ...record }) => record);
    return answer;
  }
  function submit(payload) {
    const same = state.submissions.find((entry) => entry.contentHash === payload.contentHash && entry.status === 'pending');
    if (same) return { duplicate: true, status: same.status };
    const record = { id: `sub-${state.nextId++}`, name: payload.name, status: 'pending', nickname: '测试同工', church: 'Grace',
      submittedAt: '2026-12-01T10:00:00Z', contentHash: payload.contentHash, lines: payload.lines };
    state.submissions.push(record);
    return { duplicate: false, status: 'pending', id: record.id };
  }

  function route(method, url, body) {
    const path = url.pathname;
    const parts = path.split('/').filter(Boolean);
    if (method === 'GET') {
      if (path === '/songs/search') {
        const q = url.searchParams.get('q') || '';
        return [200, { results: state.songs.filter((song) => song.name.includes(q)).slice(0, Number(url.searchParams.get('limit')) || 50) }];
      }
      if (path === '/songs/random') return [200, { results: state.songs.slice(0, Number(url.searchParams.get('limit')) || 10) }];
      if (parts[0] === 'songs' && parts.length === 2) {
        const song = state.songs.find((entry) => entry.id === parts[1]);
        return song ? [200, { name: song.name, content: song.content, lines: song.content.split('\n') }] : [404, { error: '歌曲不存在' }];
      }
      if (path === '/counts') return [200, countsAnswer()];
      if (path === '/submissions/mine') return [200, mine(url.searchParams.get('statusOnly') === 'true')];
      if (path === '/reviews/pending') return [200, { results: state.reviews }];
      if (path === '/reviews/published') return [200, { results: state.published }];
      if (path === '/reviews/history') return [200, { results: state.history }];
      if (path.startsWith('/reviews/submissions/')) {
        const record = state.reviews.find((entry) => entry.id === parts[2]);
        return record ? [200, { submission: { lines: record.text } }] : [404, { error: '投稿不存在' }];
      }
      if (path.startsWith('/reviews/songs/')) {
        const record = state.published.find((entry) => entry.id === parts[2]);
        return record ? [200, { song: { lines: record.text } }] : [404, { error: '歌曲不存在' }];
      }
    }
    if (method === 'POST') {
      if (path === '/submissions') return [200, submit(body)];
      if (parts[0] === 'submissions' && parts[2] === 'withdraw') {
        const record = state.submissions.find((entry) => entry.id === parts[1]);
        if (!record) return [404, { error: '投稿不存在' }];
        record.status = 'withdrawn';
        return [200, {}];
      }
      if (parts[0] === 'reviews' && REVIEW_RESULTS[parts[2]]) {
        const at = state.reviews.findIndex((entry) => entry.id === parts[1]);
        if (at < 0) return [404, { error: '投稿不存在' }];
        const [record] = state.reviews.splice(at, 1);
        state.history.unshift({ name: record.name, action: parts[2], reviewer: '审核员甲', reviewedAt: '2026-12-02T09:00:00Z',
          reason: body.reason || '' });
        return [200, { status: REVIEW_RESULTS[parts[2]] }];
      }
      if (parts[0] === 'songs' && SONG_RESULTS[parts[2]]) {
        const record = state.published.find((entry) => entry.id === parts[1]);
        if (!record) return [404, { error: '歌曲不存在' }];
        record.available = parts[2] === 'restore';
        return [200, { status: SONG_RESULTS[parts[2]] }];
      }
    }
    return [404, { error: 'not found' }];
  }

  const server = createServer((request, response) => {
    let text = '';
    request.on('data', (chunk) => { text += chunk; });
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      let body = {};
      try { body = text ? JSON.parse(text) : {}; } catch { body = {}; }
      state.requests.push({ method: request.method, path: url.pathname, query: url.search, body,
        authorization: request.headers.authorization });
      let [status, answer] = [500, { error: 'cloud down' }];
      if (state.revoked) [status, answer] = [401, { error: '设备凭证无效或已撤销' }];
      else if (!state.down) [status, answer] = route(request.method, url, body);
      response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
      response.end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = `http://127.0.0.1:${server.address().port}`;
  return {
    state, address,
    // Requests of one path (and method) the cloud saw.
    seen: (path, method = 'GET') => state.requests.filter((entry) => entry.path === path && entry.method === method),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
