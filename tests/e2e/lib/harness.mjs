// Shared pieces of the browser tests: the server binary in a temporary
// working directory on free ports, sign-in, a desktop (Xvfb with x11vnc) and
// the system's Chromium driven by playwright-core. Every process started here
// is stopped by its pid.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export const ADMIN = { login: 'admin', password: 'quirt' };
export const DEFAULT_ACCOUNT = '083f8b06-f039-11ee-9c95-0205857feb80';

const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest sets it)`);
  return value;
}

export function outputDir() {
  const dir = process.env.TALVEX_E2E_OUT || path.join(os.tmpdir(), 'talvex-e2e-output');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function freePorts(n) {
  const ports = new Set();
  while (ports.size < n) ports.add(await freePort());
  return [...ports];
}

export async function waitFor(check, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'ignore'], ...options });
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.once('error', () => {});
  return child;
}

// SIGTERM, then SIGKILL when the process has not ended in time.
export async function stopProcess(child, timeout = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const ended = await Promise.race([child.exited, sleep(timeout).then(() => null)]);
  if (!ended) {
    child.kill('SIGKILL');
    await child.exited;
  }
}

export async function startServer(options = {}) {
  const workdir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-e2e-'));
  const [http, https, tcp] = await freePorts(3);
  const merged = { WebHttpPort: http, WebHttpsPort: https, TCPPort: tcp, ...options };
  fs.writeFileSync(path.join(workdir, 'options.json'), JSON.stringify(merged, null, '\t'), { mode: 0o600 });
  const consoleFd = fs.openSync(path.join(workdir, 'console.txt'), 'w');
  const proc = startProcess(required('TALVEX_SERVER'), [], { cwd: workdir, stdio: ['ignore', consoleFd, consoleFd] });
  fs.closeSync(consoleFd);
  const server = {
    workdir, http, https, tcp, proc,
    base: `http://127.0.0.1:${http}`,
    log() {
      try { return fs.readFileSync(path.join(workdir, 'log.txt'), 'utf8'); } catch { return ''; }
    },
    async waitForLog(text, timeout = 20000) {
      return waitFor(() => this.log().split('\n').find((line) => line.includes(text)),
        { timeout, what: `log line ${JSON.stringify(text)}` });
    },
    async stop() {
      await stopProcess(proc);
      fs.rmSync(workdir, { recursive: true, force: true });
    },
  };
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error(`server exited: ${fs.readFileSync(path.join(workdir, 'console.txt'))}`);
    try {
      await fetch(`${server.base}/api/v1/user`);
      return (await portOpen(tcp)) || false;
    } catch {
      return false;
    }
  }, { timeout: 60000, what: 'the server to serve' });
  return server;
}

// The session cookie of a signed-in operator.
export async function signIn(server, login = ADMIN.login, password = ADMIN.password) {
  const query = new URLSearchParams({ a123: login, a321: password });
  const reply = await fetch(`${server.base}/api/v1/auth?${query}`, { method: 'POST' });
  if (reply.status !== 200) throw new Error(`sign-in failed: ${reply.status} ${await reply.text()}`);
  const cookie = reply.headers.get('set-cookie');
  if (!cookie) throw new Error('sign-in set no cookie');
  return cookie.split(';')[0];
}

// An X display (Xvfb) with a solid background colour, served by x11vnc with
// a password and a desktop name.
export async function startDesktop({ colour, name, password, width = 1024, height = 768 }) {
  const xvfb = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  xvfb.stdio[3].on('data', (chunk) => { text += chunk; });
  const display = await waitFor(() => (/^\d+\n/.test(text) ? `:${text.trim()}` : null),
    { timeout: 20000, what: 'Xvfb to report its display' });
  const set = spawnSync('xsetroot', ['-display', display, '-solid', colour]);
  if (set.status !== 0) throw new Error(`xsetroot failed: ${set.stderr}`);

  const port = await freePort();
  const logFile = path.join(outputDir(), 'x11vnc.log');
  const x11vnc = startProcess('x11vnc', ['-display', display, '-rfbport', String(port), '-localhost',
    '-passwd', password, '-desktop', name, '-forever', '-shared', '-noxdamage', '-debug_keyboard',
    '-o', logFile]);
  await waitFor(() => portOpen(port), { timeout: 20000, what: 'x11vnc to listen' });
  return {
    display, port, logFile,
    log() {
      try { return fs.readFileSync(logFile, 'utf8'); } catch { return ''; }
    },
    async stop() {
      await stopProcess(x11vnc);
      await stopProcess(xvfb);
    },
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.TALVEX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}
