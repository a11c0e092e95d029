// Remote control in a real browser: an operator asks for a remote session,
// the simulated agent opens the tunnel to a desktop served by x11vnc, and the
// viewer page shows that desktop through /socket.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import tls from 'node:tls';

import {
  DEFAULT_ACCOUNT, launchChromium, outputDir, required, signIn, startDesktop, startProcess, startServer,
  stopProcess, waitFor,
} from './lib/harness.mjs';

const COLOUR = { hex: '#2e8b57', rgb: [0x2e, 0x8b, 0x57] };
const DESKTOP_NAME = 'Talvex E2E Desktop';
const VNC_PASSWORD = 'e2e-vnc-pw';  // the option RemoteViewerPassword and x11vnc's password
const SERIAL = 'E2E-REMOTE-1';

// RFB KeyEvent messages: type 4, down flag, two bytes of padding, keysym.
const KEYSYMS = { Control_L: 0xffe3, Alt_L: 0xffe9, Delete: 0xffff };

let desktop;
let server;
let agent;
let browser;
const directTunnels = [];

before(async () => {
  desktop = await startDesktop({ colour: COLOUR.hex, name: DESKTOP_NAME, password: VNC_PASSWORD });
  server = await startServer({ RemoteViewerPassword: VNC_PASSWORD, RemoteTunnelWaitSec: 20 });
  agent = startProcess(required('TALVEX_AGENT_SIM'), ['--url', `ws://127.0.0.1:${server.http}/api/v1/ws`,
    '--serial', SERIAL, '--vnc', `127.0.0.1:${desktop.port}`]);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  for (const tunnel of directTunnels) tunnel.destroy();
  await stopProcess(agent);
  if (server) await server.stop();
  if (desktop) await desktop.stop();
});

async function api(cookie, method, apiPath, body) {
  const headers = { cookie, account: DEFAULT_ACCOUNT };
  if (body !== undefined) headers['content-type'] = 'application/json';
  return fetch(`${server.base}/api/v1${apiPath}`, { method, headers, body });
}

// The viewer address from the command route, as the admin app gets it.
async function addressFromCommand() {
  const cookie = await signIn(server);
  const id = await waitFor(async () => {
    const reply = await api(cookie, 'GET', '/agents');
    const page = await reply.json();
    const found = (page.Data || []).find((a) => a.Serial === SERIAL && a.Online);
    return found ? found.Id : null;
  }, { timeout: 30000, what: 'the simulated agent to come online' });
  const reply = await api(cookie, 'PUT', `/agents/${id}/remote`, '{}');
  const text = await reply.text();
  assert.equal(reply.status, 200, text);
  assert.match(text, /^\/remote\/view\.html\?token=[0-9a-f-]{36}&password=/);
  return text;
}

// Without the command route: the test plays the agent's part itself, with a
// TLS tunnel that carries the token line and then the desktop's VNC stream.
async function addressFromDirectTunnel() {
  const token = crypto.randomUUID();
  const vnc = net.connect(desktop.port, '127.0.0.1');
  vnc.pause();
  const directTunnel = tls.connect({ host: '127.0.0.1', port: server.tcp, rejectUnauthorized: false });
  directTunnels.push(directTunnel);
  await new Promise((resolve, reject) => {
    directTunnel.once('secureConnect', resolve);
    directTunnel.once('error', reject);
  });
  await new Promise((resolve) => directTunnel.write(`${token}\n`, resolve));
  vnc.pipe(directTunnel);
  directTunnel.pipe(vnc);
  directTunnel.on('error', () => vnc.destroy());
  vnc.on('error', () => directTunnel.destroy());
  await server.waitForLog(`saved token ${token.slice(0, 8)}`);
  return `/remote/view.html?token=${token}&password=${encodeURIComponent(VNC_PASSWORD)}`;
}

function keyEventSent(frames, keysym, down) {
  const message = Buffer.from([4, down ? 1 : 0, 0, 0, 0, 0, (keysym >> 8) & 0xff, keysym & 0xff]);
  return frames.some((frame) => frame.includes(message));
}

test('the viewer shows the remote desktop and sends Ctrl+Alt+Del', async (t) => {
  const address = await addressFromCommand();
  const token = new URLSearchParams(address.split('?')[1]).get('token');

  const page = await browser.newPage({ viewport: { width: 1100, height: 850 } });
  const frames = [];
  page.on('websocket', (ws) => {
    assert.match(ws.url(), new RegExp(`^ws://127\\.0\\.0\\.1:${server.http}/socket\\?token=${token}$`));
    ws.on('framesent', (frame) => frames.push(Buffer.from(frame.payload)));
  });
  await page.goto(server.base + address);
  assert.equal(await page.title(), 'TALVEX Remote Control');

  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Connected to '),
    null, { timeout: 30000 });
  assert.equal(await page.textContent('#status'), `Connected to ${DESKTOP_NAME}`);

  // The desktop's background colour reaches the canvas.
  const pixel = await page.waitForFunction(([r, g, b]) => {
    const canvas = document.querySelector('#screen canvas');
    if (!canvas || canvas.width < 10) return null;
    const [pr, pg, pb] = canvas.getContext('2d').getImageData(5, 5, 1, 1).data;
    const near = (x, y) => Math.abs(x - y) <= 3;
    return near(pr, r) && near(pg, g) && near(pb, b) ? [pr, pg, pb] : null;
  }, COLOUR.rgb, { timeout: 20000 });
  t.diagnostic(`canvas pixel ${await pixel.jsonValue()}`);
  await page.screenshot({ path: path.join(outputDir(), 'remote-viewer.png') });

  await page.click('#sendCtrlAltDelButton');
  await waitFor(() => Object.values(KEYSYMS).every((k) => keyEventSent(frames, k, true) && keyEventSent(frames, k, false)),
    { timeout: 10000, what: 'the Ctrl+Alt+Del key events' });
  // x11vnc received them through the tunnel.
  await waitFor(() => ['0xffe3 "Control_L"', '0xffe9 "Alt_L"', '0xffff "Delete"']
    .every((key) => desktop.log().includes(`keyboard(down, ${key})`)),
  { timeout: 10000, what: 'x11vnc to receive Ctrl+Alt+Del' });

  // Closing the page ends the session: the token leaves the tunnel table.
  await page.close();
  await server.waitForLog('[vncproxy] close peer');
  await server.waitForLog(`deleted token ${token.slice(0, 8)}`);
  assert.ok(!server.log().includes(token), 'the whole token was logged');
});

test('vnc.html carries the product title', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.base}/remote/vnc.html`);
  assert.equal(await page.title(), 'TALVEX Remote Control');
  const logo = await page.textContent('#noVNC_control_bar .noVNC_logo');
  assert.equal(logo.replace(/\s+/g, ' ').trim(), 'talvexremote');
  await page.close();
});

test('without a token the page asks with the text undefined and reports the refusal', async () => {
  const page = await browser.newPage();
  const urls = [];
  page.on('websocket', (ws) => urls.push(ws.url()));
  await page.goto(`${server.base}/remote/view.html`);
  await page.waitForFunction(
    () => document.getElementById('status').textContent === 'Something went wrong, connection is closed',
    null, { timeout: 20000 });
  assert.deepEqual(urls, [`ws://127.0.0.1:${server.http}/socket?token=undefined`]);
  await server.waitForLog('[vncproxy] get vnc backend failed: no token provided');
  await page.close();
});

test('over HTTPS the viewer uses wss on the page host and port', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const address = await addressFromDirectTunnel();
  const token = new URLSearchParams(address.split('?')[1]).get('token');
  const urls = [];
  page.on('websocket', (ws) => urls.push(ws.url()));
  await page.goto(`https://127.0.0.1:${server.https}${address}`);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Connected to '),
    null, { timeout: 30000 });
  assert.deepEqual(urls, [`wss://127.0.0.1:${server.https}/socket?token=${token}`]);
  await context.close();
  await server.waitForLog(`deleted token ${token.slice(0, 8)}`);
});
