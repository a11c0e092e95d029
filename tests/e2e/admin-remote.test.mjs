// The remote-control button of the admin application: the operator starts a
// session from an agent's drawer, the simulated agent opens its tunnel to a
// desktop served by x11vnc, and the new window shows that desktop.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, outputDir, startDesktop, startServer, waitFor } from './lib/harness.mjs';
import {
  api, failedResource, openPage, screenshot, sessionCookie, signInWithForm, startAgents, waitForOnlineAgents,
} from './lib/admin.mjs';

const COLOUR = { hex: '#8b2e5a', rgb: [0x8b, 0x2e, 0x5a] };
const DESKTOP_NAME = 'Talvex E2E Admin Desktop';
const VNC_PASSWORD = 'e2e-adm-pw';  // the option RemoteViewerPassword and x11vnc's password
const AGENT_NAME = 'Reception PC';

let desktop;
let server;
let agent;
let browser;
let cookie;

before(async () => {
  desktop = await startDesktop({ colour: COLOUR.hex, name: DESKTOP_NAME, password: VNC_PASSWORD });
  server = await startServer({ RemoteViewerPassword: VNC_PASSWORD, RemoteTunnelWaitSec: 20 });
  agent = startAgents(server, ['--serial', 'E2E-REMOTE-ADMIN', '--name', AGENT_NAME, '--vnc', `127.0.0.1:${desktop.port}`]);
  browser = await launchChromium();
  cookie = await sessionCookie(server);
  await waitForOnlineAgents(server, cookie, 1);
});

after(async () => {
  if (browser) await browser.close();
  if (agent) await agent.stop();
  if (server) await server.stop();
  if (desktop) await desktop.stop();
});

test('the remote-control button opens the viewer on the agent\'s desktop', async () => {
  const tab = await openPage(browser);
  const { page, context } = tab;
  tab.allow(failedResource(401, '/user'));
  await page.goto(`${server.base}/agents`);
  await signInWithForm(page);
  await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();

  await page.getByRole('link', { name: AGENT_NAME }).click();
  const drawer = page.getByRole('dialog');
  await drawer.getByRole('tab', { name: 'Commands' }).click();
  await drawer.getByRole('textbox', { name: 'Title shown to the user' }).fill('Support call');
  const opened = context.waitForEvent('page');
  await drawer.getByRole('button', { name: 'Start remote session' }).click();
  const viewer = await opened;
  await page.getByText('Remote session opened in a new window').waitFor({ timeout: 30000 });

  // The agent was asked with the operator's title.
  await waitFor(() => agent.output().split('\n').some((line) => line.includes('received remote') && line.includes('Support call')),
    { what: 'the agent to receive the remote command' });
  await viewer.waitForURL(/\/remote\/view\.html\?token=[0-9a-f-]{36}&password=/);
  const url = new URL(viewer.url());
  assert.equal(url.origin, server.base);
  assert.equal(url.searchParams.get('password'), VNC_PASSWORD);
  assert.equal(await viewer.title(), 'TALVEX Remote Control');
  await viewer.waitForFunction(() => document.getElementById('status').textContent.startsWith('Connected to '),
    null, { timeout: 30000 });
  assert.equal(await viewer.textContent('#status'), `Connected to ${DESKTOP_NAME}`);
  await viewer.waitForFunction(([r, g, b]) => {
    const canvas = document.querySelector('#screen canvas');
    if (!canvas || canvas.width < 10) return false;
    const [pr, pg, pb] = canvas.getContext('2d').getImageData(5, 5, 1, 1).data;
    return Math.abs(pr - r) <= 3 && Math.abs(pg - g) <= 3 && Math.abs(pb - b) <= 3;
  }, COLOUR.rgb, { timeout: 20000 });
  await viewer.screenshot({ path: path.join(outputDir(), 'admin-remote-viewer.png') });
  await screenshot(page, 'remote-started');

  // The operator's command is in the audit log.
  const events = await api(server, cookie, 'GET', '/events?count=20');
  assert.ok(events.some((e) => e.Message.startsWith(`send command remote to agent ${AGENT_NAME}(`)));

  const token = url.searchParams.get('token');
  await viewer.close();
  await server.waitForLog(`deleted token ${token.slice(0, 8)}`);
  tab.assertNoErrors();
  await context.close();
});
