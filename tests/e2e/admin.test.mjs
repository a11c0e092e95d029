// The admin application against the real server and simulated agents:
// sign-in and the way back to it on 401, the dashboard's figures, the agent
// list (search, order, paging), the group tree, an agent's settings and
// commands reaching the agent, and client-side paths loaded afresh.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { launchChromium, startServer, waitFor } from './lib/harness.mjs';
import {
  api, failedResource, openMenu, openPage, screenshot, sessionCookie, signInWithForm, startAgents, subtitle,
  tableRows, waitForOnlineAgents,
} from './lib/admin.mjs';

const FLEET = 30;                       // agents of one simulator process
const SINGLE = { serial: 'E2E-SINGLE', name: 'Front desk PC' };
const TOTAL = FLEET + 1;

let server;
let fleet;
let single;
let browser;
let tab;          // { context, page, errors, ... } signed in as admin
let cookie;       // the test's own admin session for API checks
let agents;       // the agents as the API lists them

before(async () => {
  server = await startServer();
  fleet = startAgents(server, ['--agents', String(FLEET), '--serial-prefix', 'E2E-', '--quiet']);
  single = startAgents(server, ['--serial', SINGLE.serial, '--name', SINGLE.name]);
  browser = await launchChromium();
  cookie = await sessionCookie(server);
  agents = await waitForOnlineAgents(server, cookie, TOTAL);
  tab = await openPage(browser);
});

after(async () => {
  if (browser) await browser.close();
  if (fleet) await fleet.stop();
  if (single) await single.stop();
  if (server) await server.stop();
});

afterEach(() => tab?.assertNoErrors());

const byName = (name) => agents.find((a) => a.Name === name);

test('the sign-in form refuses a wrong password and lets the admin in', async () => {
  const { page } = tab;
  // Before signing in, the application's first question (who is signed in?)
  // is answered 401: that is how it learns to show the sign-in form.
  const stopAllowing = tab.allow(failedResource(401, '/user'));
  await page.goto(server.base + '/');
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  assert.equal(await page.title(), 'TALVEX Admin Panel');
  await screenshot(page, 'signin');

  const stopAllowingAuth = tab.allow(failedResource(401, '/auth'));
  await signInWithForm(page, 'admin', 'not-the-password');
  await page.getByRole('alert').filter({ hasText: 'Wrong login or password.' }).waitFor();
  stopAllowing();
  stopAllowingAuth();

  await signInWithForm(page);
  // "/" is the agent list.
  await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
  await page.getByRole('button', { name: 'User menu' }).filter({ hasText: 'Level 90' }).waitFor();
});

test('the dashboard counts the agents', async () => {
  const { page } = tab;
  await openMenu(page, 'Dashboard');
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  const figure = (title) => page.locator('.tx-stat', { has: page.getByText(title, { exact: true }) }).locator('.tx-figure');
  await waitFor(async () => (await figure('Devices').textContent()) === String(TOTAL), { what: 'the device count' });
  assert.equal(await figure('Online').textContent(), String(TOTAL));
  assert.equal(await figure('Offline').textContent(), '0');
  assert.equal(await figure('Open incidents').textContent(), '0');

  const report = await api(server, cookie, 'GET', '/report/overview');
  assert.equal(report.Total, TOTAL);
  const chart = await page.getByRole('img', { name: /^Devices by operating system:/ }).getAttribute('aria-label');
  for (const [system, count] of Object.entries(report.Systems)) assert.match(chart, new RegExp(`${system} ${count}\\b`));
  await page.getByText('Nothing needs attention').waitFor();
  await screenshot(page, 'dashboard');
});

test('the agent list searches, orders and pages', async () => {
  const { page } = tab;
  await openMenu(page, 'Agents');
  await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
  await waitFor(async () => (await subtitle(page).textContent()) === `${TOTAL} agents`, { what: 'the agent count' });
  const rows = tableRows(page);
  await page.getByText(`1–20 of ${TOTAL}`).waitFor();
  assert.equal(await rows.count(), 20);
  await screenshot(page, 'agents');

  const serials = async () => rows.locator('td .tx-mono').allTextContents();
  const serialHeader = page.getByRole('columnheader', { name: 'Serial' });
  await serialHeader.click();
  await waitFor(async () => (await serials())[0] === 'E2E-000001', { what: 'ascending serials' });
  const ascending = await serials();
  assert.deepEqual(ascending, [...ascending].sort());

  await serialHeader.click();
  await waitFor(async () => (await serials())[0] === SINGLE.serial, { what: 'descending serials' });
  assert.equal((await serials())[1], 'E2E-000030');

  await page.getByRole('listitem', { name: '2' }).click();
  await page.getByText(`21–${TOTAL} of ${TOTAL}`).waitFor();
  assert.equal(await rows.count(), TOTAL - 20);
  assert.equal((await serials()).at(-1), 'E2E-000001');

  // Searching goes back to the first page.
  await page.getByLabel('Search agents').fill('000017');
  await waitFor(async () => (await subtitle(page).textContent()) === '1 agent', { what: 'the search result' });
  assert.deepEqual(await serials(), ['E2E-000017']);
  await page.getByLabel('Search agents').fill('no-such-agent');
  await page.getByText('No agent matches the search').waitFor();
  await page.getByLabel('Search agents').fill('');
  await waitFor(async () => (await subtitle(page).textContent()) === `${TOTAL} agents`, { what: 'the whole list again' });
});

test('the group tree shows the groups and filters the list', async () => {
  const { page } = tab;
  // Most groups are set through the API; one through the agent's drawer.
  for (let i = 1; i <= 5; i++) await api(server, cookie, 'PUT', `/agents/${byName(`sim-E2E-00000${i}`).Id}/group/Europe%7CBerlin`);
  for (let i = 6; i <= 8; i++) await api(server, cookie, 'PUT', `/agents/${byName(`sim-E2E-00000${i}`).Id}/group/Europe%7CParis`);
  await api(server, cookie, 'PUT', `/agents/${byName('sim-E2E-000009').Id}/group/Asia`);

  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByLabel('Search agents').fill('E2E-000010');
  await waitFor(async () => (await subtitle(page).textContent()) === '1 agent', { what: 'agent 10' });
  await page.getByRole('link', { name: 'sim-E2E-000010' }).click();
  const drawer = page.getByRole('dialog');
  await drawer.getByText('Overview').waitFor();
  await drawer.getByRole('combobox', { name: 'Group path' }).fill('Asia|Tokyo');
  await drawer.getByRole('button', { name: 'Set group' }).click();
  await page.getByText('Group set').waitFor();
  await drawer.getByText('Currently: Asia › Tokyo.').waitFor();
  await screenshot(page, 'agent-drawer');
  await drawer.getByRole('button', { name: 'Close' }).dispatchEvent('click'); // a toast may lie over it
  await page.getByLabel('Search agents').fill('');

  const tree = page.getByRole('tree');
  const node = (name) => tree.getByRole('treeitem').filter({ has: page.getByTitle(name, { exact: true }) });
  // Groups that appear after the tree was first drawn start collapsed.
  for (const group of ['Europe', 'Asia']) {
    await waitFor(async () => {
      if ((await node(group).getAttribute('aria-expanded')) === 'true') return true;
      await node(group).getByRole('img', { name: 'plus-square' }).click({ timeout: 2000 }).catch(() => {});
      return false;
    }, { interval: 500, what: `the group ${group} to expand` });
  }
  const counts = {
    Europe: '8/8', 'Europe|Berlin': '5/5', 'Europe|Paris': '3/3', Asia: '2/2', 'Asia|Tokyo': '1/1', unassigned: `${TOTAL - 10}/${TOTAL - 10}`,
  };
  for (const [group, count] of Object.entries(counts)) {
    assert.match(await node(group).textContent(), new RegExp(`${count.replace('/', '\\/')}$`), group);
  }

  await page.getByTitle('Europe|Berlin', { exact: true }).click();
  await waitFor(async () => (await subtitle(page).textContent()) === '5 agents in Europe › Berlin', { what: 'the Berlin filter' });
  assert.deepEqual((await tableRows(page).locator('td .tx-mono').allTextContents()).sort(),
    ['E2E-000001', 'E2E-000002', 'E2E-000003', 'E2E-000004', 'E2E-000005']);
  await screenshot(page, 'agents-group');
  await tree.getByText('All agents').click();
  await waitFor(async () => (await subtitle(page).textContent()) === `${TOTAL} agents`, { what: 'all agents again' });
});

async function openDrawer(page, name, tabName) {
  await page.getByLabel('Search agents').fill(name);
  await page.getByRole('link', { name }).click();
  const drawer = page.getByRole('dialog');
  await drawer.getByRole('tab', { name: tabName }).click();
  return drawer;
}

test('settings edited in the drawer reach the online agent', async () => {
  const { page } = tab;
  const id = byName(SINGLE.name).Id;
  const drawer = await openDrawer(page, SINGLE.name, 'Settings');
  const editor = drawer.getByLabel('Agent settings JSON');
  // A new agent is handed the server's (empty) settings when it registers.
  await waitFor(async () => (await editor.inputValue()).trim() === '{}', { what: 'the agent\'s settings' });
  const changed = { language: 'de', statusInterval: 5, e2eMarker: 'set-in-the-browser' };
  await editor.fill(JSON.stringify(changed));
  await drawer.getByText('Valid JSON object · 3 keys').waitFor();
  await screenshot(page, 'agent-settings');
  await drawer.getByRole('button', { name: 'Save settings' }).click();
  await page.getByRole('tooltip').getByRole('button', { name: 'Save' }).click();
  await page.getByText('Settings saved and sent to the agent').waitFor();

  // The simulated agent logs what it received.
  await waitFor(() => single.output().split('\n').some((line) => line.includes('received getSettings') && line.includes('set-in-the-browser')),
    { what: 'the agent to receive the settings' });
  // The agent answers a fresh request with the new settings, and they are stored.
  await api(server, cookie, 'GET', `/agents/${id}/getsettings`);
  assert.deepEqual(await api(server, cookie, 'GET', `/agents/${id}/settings`), changed);

  await drawer.getByRole('button', { name: 'Fetch from agent' }).click();
  await page.getByText('Settings fetched from the agent').waitFor();
  assert.deepEqual(JSON.parse(await editor.inputValue()), changed);
});

test('a command from the drawer reaches the agent and its reply shows', async () => {
  const { page } = tab;
  const id = byName(SINGLE.name).Id;
  const drawer = page.getByRole('dialog');
  await drawer.getByRole('tab', { name: 'Commands' }).click();
  const before = single.output().split('\n').filter((line) => line.includes('received status')).length;
  await drawer.getByRole('button', { name: 'Request status' }).click();
  await page.getByText('Status requested').waitFor();
  await waitFor(() => single.output().split('\n').filter((line) => line.includes('received status')).length > before,
    { what: 'the agent to receive the status request' });
  await screenshot(page, 'agent-commands');

  await drawer.getByRole('button', { name: 'Help me' }).click();
  await page.getByText('Help request sent').waitFor();
  await waitFor(() => single.output().includes('operator offers help'), { what: 'the agent to receive help me' });

  // The remote command: this agent has no desktop, so its refusal is shown.
  const stopAllowing = tab.allow(failedResource(500, `/agents/${id}/remote`));
  const popup = page.context().waitForEvent('page');
  await drawer.getByRole('button', { name: 'Start remote session' }).click();
  await page.getByText('Remote response: remote control is not available').waitFor();
  // The window opened for the viewer closes again.
  const viewer = await popup;
  await waitFor(() => viewer.isClosed(), { what: 'the unused viewer window to close' });
  stopAllowing();

  const events = await api(server, cookie, 'GET', '/events?count=50');
  for (const command of ['status', 'helpme', 'remote']) {
    const message = `send command ${command} to agent ${SINGLE.name}(${id}) by`;
    assert.ok(events.some((e) => e.Message.startsWith(message)), `no event "${message}"`);
  }
  await drawer.getByRole('button', { name: 'Close' }).dispatchEvent('click'); // a toast may lie over it
  await page.getByLabel('Search agents').fill('');
});

test('a 401 reply brings back the sign-in form', async () => {
  const { page, context } = tab;
  await openMenu(page, 'Agents');
  await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
  // The session ends behind the application's back.
  await context.clearCookies();
  // Every request of the page is refused from now on until the operator signs in again.
  const stopAllowing = tab.allow((text) => text.includes('status of 401'));
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.getByRole('alert').or(page.locator('.ant-alert-info')).first().waitFor();
  await screenshot(page, 'signin-after-401');

  await signInWithForm(page);
  await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
  stopAllowing();
});

test('client-side paths load the application afresh', async () => {
  const { page } = tab;
  const pages = {
    '/agents': 'Agents', '/connections': 'Connections', '/users': 'Users & accounts', '/service': 'Service',
    '/settings': 'My settings', '/dashboard': 'Dashboard',
  };
  for (const [pathname, heading] of Object.entries(pages)) {
    await page.goto(server.base + pathname);
    await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
  }
  // Any other path leads to the dashboard.
  await page.goto(`${server.base}/no/such/page`);
  await page.getByRole('heading', { name: 'Dashboard', level: 1 }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/dashboard');
});
