// nginx, Caddy or Apache in front of the real server, configured as the README's section "Behind
// a reverse proxy" tells a church to: each proxy's site and its base-path form are read from
// README.md itself, so that what the tests check and what the README says cannot drift apart.
// The proxy runs as a process of the test, with every folder and file of its own under a
// temporary one, listening on free loopback ports with a self-signed certificate; the system's
// proxies, their configuration, logs and services are never touched.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, makeCertificate, waitFor } from './real_server.mjs';

const README = fileURLToPath(new URL('../../README.md', import.meta.url));
// The upstream address the README's blocks forward to.
const README_UPSTREAM = /127\.0\.0\.1:12000\b/;
// Apache's children wait for proxied streams that the server has not yet found closed; the test
// does not wait that long for them.
const STOP_MS = 1000;

function installedProgram(name) {
  const folders = [...(process.env.PATH || '').split(delimiter), '/usr/sbin'];
  for (const folder of folders) {
    const program = join(folder, name);
    try {
      accessSync(program, constants.X_OK);
      return program;
    } catch { /* not in this folder */ }
  }
  assert.fail(`${name} is not installed (tools/install-deps.sh --with-browser-tests installs it)`);
}

// The README's section on reverse proxies as paragraphs of prose and indented code blocks.
function readmeParts() {
  const text = readFileSync(README, 'utf8');
  const start = text.indexOf('\n## Behind a reverse proxy\n');
  assert.ok(start >= 0, 'README.md has the section "Behind a reverse proxy"');
  const end = text.indexOf('\n## ', start + 1);
  const parts = [];
  let part = null;
  for (const line of text.slice(start, end < 0 ? undefined : end).split('\n')) {
    const code = line.startsWith('    ') || (part?.code && line.trim() === '');
    if (line.trim() === '' && !part?.code) part = null;
    else if (part && part.code === code) part.lines.push(code ? line.slice(4) : line);
    else parts.push(part = { code, lines: [code ? line.slice(4) : line] });
  }
  return parts.map(({ code, lines }) => ({ code, text: lines.join(code ? '\n' : ' ').trim() }));
}

// The code block right after the README's paragraph that `lead` matches, without its comments.
function blockAfter(parts, lead) {
  const at = parts.findIndex((part) => !part.code && lead.test(part.text));
  assert.ok(at >= 0 && parts[at + 1]?.code, `the README shows a block after a paragraph matching ${lead}`);
  return { lead: parts[at].text, block: parts[at + 1].text.split('\n').filter((line) => !/^\s*#/.test(line)).join('\n') };
}

function replaceOne(text, pattern, replacement, what) {
  const found = text.match(new RegExp(pattern.source, 'gm')) || [];
  assert.equal(found.length, 1, `the README's block has one ${what}:\n${text}`);
  return text.replace(new RegExp(pattern.source, 'm'), replacement);
}

function forwardingTo(block, port) { return replaceOne(block, README_UPSTREAM, `127.0.0.1:${port}`, 'upstream 127.0.0.1:12000'); }

function indented(text) { return text.split('\n').map((line) => (line ? `    ${line}` : line)).join('\n'); }

// Each proxy: the README's leads of its site and of its base-path form; how the test's listener
// and certificate go into the site; the site's line that passes the browser's Host on (where the
// proxy does not do that by itself); the whole configuration around the sites; how it starts.
const PROXIES = {
  nginx: {
    program: 'nginx',
    site: /^A complete nginx site/,
    prefixed: /--base-path \/\S+` behind nginx/,
    listen(site, port, certificate) {
      let text = replaceOne(site, /^(\s*)listen 443 (.*);$/, `$1listen 127.0.0.1:${port} $2;`, '"listen 443 …;"');
      text = replaceOne(text, /^(\s*)ssl_certificate \S+;$/, `$1ssl_certificate ${certificate.cert};`, 'ssl_certificate');
      return replaceOne(text, /^(\s*)ssl_certificate_key \S+;$/, `$1ssl_certificate_key ${certificate.key};`,
        'ssl_certificate_key');
    },
    hostLine: /^\s*proxy_set_header Host \$http_host;\n/,
    siteEnd: /\}\s*$/,
    config(folder, servers) {
      const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((kind) => {
        mkdirSync(join(folder, kind));
        return `    ${kind}_temp_path ${join(folder, kind)};`;
      });
      // One process, in the foreground: it never changes user, so it can use this folder, and
      // the test ends it by its own id.
      return ['daemon off;', 'master_process off;', `pid ${join(folder, 'proxy.pid')};`,
        `error_log ${join(folder, 'error.log')} warn;`, 'events { worker_connections 512; }',
        'http {', '    access_log off;', ...temp, ...servers.map(indented), '}', ''].join('\n');
    },
    args: (folder, config) => ['-p', `${folder}/`, '-c', config, '-e', join(folder, 'error.log')],
  },
  caddy: {
    program: 'caddy',
    site: /^A complete Caddy site/,
    prefixed: /--base-path \/\S+` behind Caddy/,
    listen(site, port, certificate) {
      const text = replaceOne(site, /^\S+ \{$/, `https://127.0.0.1:${port} {\n    bind 127.0.0.1`, 'site address');
      return replaceOne(text, /^(\s*)tls \S+ \S+$/, `$1tls ${certificate.cert} ${certificate.key}`, 'tls line');
    },
    hostLine: null,
    siteEnd: /\}\s*$/,
    // No admin endpoint and no redirect listener on port 80; its storage in this folder; streams
    // still open when the test stops it are cut at once instead of being waited for.
    config: (folder, servers) => ['{', '    admin off', '    auto_https disable_redirects',
      `    storage file_system ${join(folder, 'data')}`, '    grace_period 1s', '}', ...servers, ''].join('\n'),
    args: (folder, config) => ['run', '--config', config, '--adapter', 'caddyfile'],
    env: (folder) => ({ HOME: folder, XDG_DATA_HOME: join(folder, 'data'), XDG_CONFIG_HOME: join(folder, 'config') }),
  },
  apache: {
    program: 'apache2',
    site: /^A complete Apache site/,
    prefixed: /--base-path \/\S+` behind Apache/,
    listen(site, port, certificate) {
      let text = replaceOne(site, /^<VirtualHost \*:443>$/, `<VirtualHost 127.0.0.1:${port}>`, '"<VirtualHost *:443>"');
      text = replaceOne(text, /^(\s*)SSLCertificateFile \S+$/, `$1SSLCertificateFile ${certificate.cert}`, 'SSLCertificateFile');
      return replaceOne(text, /^(\s*)SSLCertificateKeyFile \S+$/, `$1SSLCertificateKeyFile ${certificate.key}`,
        'SSLCertificateKeyFile');
    },
    hostLine: /^\s*ProxyPreserveHost On\n/,
    siteEnd: /<\/VirtualHost>\s*$/,
    // The modules that the README's a2enmod line enables, with the event MPM and authz_core that
    // Debian's package enables already; every file of the server under this folder.
    config(folder, servers, ports) {
      const modules = ['mpm_event', 'authz_core', 'proxy', 'proxy_http', 'headers', 'ssl', 'http2']
        .map((name) => `LoadModule ${name}_module /usr/lib/apache2/modules/mod_${name}.so`);
      return [`ServerRoot ${folder}`, `DefaultRuntimeDir ${folder}`, `PidFile ${join(folder, 'proxy.pid')}`,
        `ErrorLog ${join(folder, 'error.log')}`, 'LogLevel warn', 'ServerName 127.0.0.1', ...modules,
        ...ports.map((port) => `Listen 127.0.0.1:${port}`), ...servers, ''].join('\n');
    },
    args: (folder, config) => ['-f', config, '-DFOREGROUND'],
  },
};

export const PROXY_KINDS = Object.keys(PROXIES);

// The README's site for `kind` and its base-path form, with the prefix that form is for.
export function readmeProxy(kind) {
  const proxy = PROXIES[kind];
  const parts = readmeParts();
  const { block: site } = blockAfter(parts, proxy.site);
  const { lead, block: prefixed } = blockAfter(parts, proxy.prefixed);
  return { site, prefixed, prefix: /--base-path (\/[^\s`]+)`/.exec(lead)[1] };
}

// The README's site listening on `listen` with the test's certificate: it forwards to port
// `plain`, and the README's base-path form, added inside it, to port `prefixed`. Without
// `forwardHost` the line that passes the browser's Host on is left out, so the proxy sends its
// own Host (127.0.0.1:port), as a proxy set up by the README before that line was there did.
function siteConfig(kind, { listen, certificate, plain, prefixed, forwardHost }) {
  const proxy = PROXIES[kind];
  const readme = readmeProxy(kind);
  let site = forwardingTo(proxy.listen(readme.site, listen, certificate), plain);
  const inner = indented(forwardingTo(readme.prefixed, prefixed));
  const end = proxy.siteEnd.exec(site);
  assert.ok(end, `the README's ${kind} site ends as a site does`);
  site = `${site.slice(0, end.index).trimEnd()}\n${inner}\n${end[0].trim()}`;
  if (!forwardHost) {
    assert.ok(proxy.hostLine, `${kind} passes the browser's Host on by itself`);
    const kept = site.replace(new RegExp(proxy.hostLine.source, 'gm'), '');
    assert.notEqual(kept, site, `the README's ${kind} site forwards the Host`);
    site = kept;
  }
  return site;
}

// The ids of a process's children and of theirs, from Linux's process table.
function descendants(pid) {
  const children = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`))
      children.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
  } catch { /* ended meanwhile */ }
  return children.flatMap((child) => [child, ...descendants(child)]);
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// Starts one proxy of `kind` with a site per entry of `sites` ({ plain, prefixed, forwardHost =
// true }: the ports of the instance at "/" and of the one under the README's prefix). Gives the
// origin of each site and `close`; a start that fails leaves nothing behind.
export async function startProxy(kind, sites) {
  const proxy = PROXIES[kind];
  const program = installedProgram(proxy.program);
  const ports = [];
  for (let i = 0; i < sites.length; i += 1) ports.push(await freePort());
  const folder = mkdtempSync(join(tmpdir(), `corvale-${kind}-`));
  const config = join(folder, 'proxy.conf');
  let output = '';
  let child = null;
  const log = () => {
    let text = output;
    try { text += `${readFileSync(join(folder, 'error.log'), 'utf8')}`; } catch { /* not written */ }
    try { text += `\n--- ${config} ---\n${readFileSync(config, 'utf8')}`; } catch { /* not written yet */ }
    return text;
  };
  async function close() {
    if (child && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => {
        for (const pid of [...descendants(child.pid), child.pid]) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
        }
      }, STOP_MS);
      await ended;
      clearTimeout(timer);
    }
    rmSync(folder, { recursive: true, force: true });
  }

  try {
    const certificate = makeCertificate(folder);
    const servers = sites.map(({ plain, prefixed, forwardHost = true }, index) =>
      siteConfig(kind, { listen: ports[index], certificate, plain, prefixed, forwardHost }));
    writeFileSync(config, proxy.config(folder, servers, ports));
    child = spawn(program, proxy.args(folder, config), { stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...(proxy.env ? proxy.env(folder) : {}) } });
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    await waitFor(async () => {
      if (child.exitCode !== null || child.signalCode !== null) assert.fail(`${kind} ended at once:\n${log()}`);
      for (const port of ports) if (!(await listening(port))) return false;
      return true;
    }, `${kind} listens`, 30000);
  } catch (error) {
    await close();
    throw error;
  }

  return { origins: ports.map((port) => `https://127.0.0.1:${port}`), close };
}
