// nginx in front of the real server, configured as the README's section "Behind a reverse proxy"
// tells a church to: the site block and the base-path location are read from README.md itself,
// so that what the tests check and what the README says cannot drift apart. nginx runs as a
// process of the test, with every folder and file of its own under a temporary one, listening on
// free loopback ports with a self-signed certificate; the system's nginx, its configuration, logs
// and service are never touched.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, makeCertificate, waitFor } from './real_server.mjs';

const README = fileURLToPath(new URL('../../README.md', import.meta.url));
// The upstream address the README's blocks forward to.
const README_UPSTREAM = 'proxy_pass http://127.0.0.1:12000;';

function nginxProgram() {
  const folders = [...(process.env.PATH || '').split(delimiter), '/usr/sbin'];
  for (const folder of folders) {
    const program = join(folder, 'nginx');
    try {
      accessSync(program, constants.X_OK);
      return program;
    } catch { /* not in this folder */ }
  }
  assert.fail('nginx is not installed (tools/install-deps.sh --with-browser-tests installs it)');
}

// The indented code blocks of the README's section on reverse proxies, in order.
function readmeBlocks() {
  const text = readFileSync(README, 'utf8');
  const start = text.indexOf('\n## Behind a reverse proxy\n');
  assert.ok(start >= 0, 'README.md has the section "Behind a reverse proxy"');
  const end = text.indexOf('\n## ', start + 1);
  const blocks = [];
  let block = null;
  for (const line of text.slice(start, end < 0 ? undefined : end).split('\n')) {
    if (line.startsWith('    ')) (block ||= []).push(line.slice(4));
    else if (block && line.trim() === '') block.push('');
    else if (block) {
      blocks.push(block.join('\n').trim());
      block = null;
    }
  }
  if (block) blocks.push(block.join('\n').trim());
  return blocks;
}

// The README's nginx site and its base-path location, with the prefix that location names.
export function readmeNginx() {
  const blocks = readmeBlocks();
  const site = blocks.find((block) => block.startsWith('server {'));
  assert.ok(site, 'the README shows a whole nginx "server" block');
  const prefixed = blocks.find((block) => /^location \/[^/\s]+\/ \{/.test(block));
  assert.ok(prefixed, 'the README shows the location of an instance under a base path');
  return { site, prefixed, prefix: /^location (\/[^/\s]+)\//.exec(prefixed)[1] };
}

function replaceOne(text, pattern, replacement, what) {
  const found = text.match(new RegExp(pattern.source, 'gm')) || [];
  assert.equal(found.length, 1, `the README's nginx block has one ${what}`);
  return text.replace(pattern, replacement);
}

function forwardingTo(block, port) {
  return replaceOne(block, new RegExp(README_UPSTREAM.replace(/[.$]/g, '\\$&')), `proxy_pass http://127.0.0.1:${port};`,
    `"${README_UPSTREAM}"`);
}

// The README's site listening on `listen` with the test's certificate: its `location /` forwards
// to port `plain`, and the README's base-path location, added beside it, to port `prefixed`.
// Without `forwardHost` the Host line is left out, so nginx sends its own Host (127.0.0.1:port),
// as a proxy set up by the README before that line was there did.
function siteConfig({ listen, certificate, plain, prefixed, forwardHost }) {
  const readme = readmeNginx();
  let site = replaceOne(readme.site, /^(\s*)listen 443 ssl;$/m, `$1listen 127.0.0.1:${listen} ssl;`, '"listen 443 ssl;"');
  site = replaceOne(site, /^(\s*)ssl_certificate \S+;$/m, `$1ssl_certificate ${certificate.cert};`, 'ssl_certificate');
  site = replaceOne(site, /^(\s*)ssl_certificate_key \S+;$/m, `$1ssl_certificate_key ${certificate.key};`,
    'ssl_certificate_key');
  site = forwardingTo(site, plain);
  const location = forwardingTo(readme.prefixed, prefixed).split('\n').map((line) => `    ${line}`).join('\n');
  site = site.replace(/\}\s*$/, `\n${location}\n}`);
  if (!forwardHost) {
    const kept = site.replace(/^\s*proxy_set_header Host \$http_host;\n/gm, '');
    assert.notEqual(kept, site, 'the README\'s nginx block forwards the Host');
    site = kept;
  }
  return site;
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// Starts one nginx with a site per entry of `sites` ({ plain, prefixed, forwardHost = true }:
// the ports of the instance at "/" and of the one under the README's prefix). Gives the origin
// of each site and `close`; a start that fails leaves nothing behind.
export async function startNginx(sites) {
  const program = nginxProgram();
  const ports = [];
  for (let i = 0; i < sites.length; i += 1) ports.push(await freePort());
  const folder = mkdtempSync(join(tmpdir(), 'corvale-nginx-'));
  const config = join(folder, 'nginx.conf');
  const errors = join(folder, 'error.log');
  let output = '';
  let child = null;
  const log = () => {
    let text = output;
    try { text += `${readFileSync(errors, 'utf8')}\n--- nginx.conf ---\n${readFileSync(config, 'utf8')}`; } catch { /* not written yet */ }
    return text;
  };
  async function close() {
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    }
    rmSync(folder, { recursive: true, force: true });
  }

  try {
    const certificate = makeCertificate(folder);
    const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((kind) => {
      mkdirSync(join(folder, kind));
      return `    ${kind}_temp_path ${join(folder, kind)};`;
    });
    const servers = sites.map(({ plain, prefixed, forwardHost = true }, index) =>
      siteConfig({ listen: ports[index], certificate, plain, prefixed, forwardHost }));
    // One process, in the foreground: it never changes user, so it can use this folder, and the
    // test ends it by its own id.
    writeFileSync(config, [
      'daemon off;', 'master_process off;', `pid ${join(folder, 'nginx.pid')};`, `error_log ${errors} warn;`,
      'events { worker_connections 512; }',
      'http {', '    access_log off;', ...temp, ...servers.map((server) => server.replace(/^/gm, '    ')), '}', '',
    ].join('\n'));
    child = spawn(program, ['-p', `${folder}/`, '-c', config, '-e', errors], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    await waitFor(async () => {
      if (child.exitCode !== null) assert.fail(`nginx ended at once:\n${log()}`);
      for (const port of ports) if (!(await listening(port))) return false;
      return true;
    }, 'nginx listens', 30000);
  } catch (error) {
    await close();
    throw error;
  }

  return { origins: ports.map((port) => `https://127.0.0.1:${port}`), close };
}
