// The admin application's management pages against the real server:
// connections (create, edit, the agents using one, delete), users, roles and
// accounts, what an operator of level 10 sees of them, the server's
// configuration and log on the Service page, and the operator's own record.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, test } from 'node:test';

import { launchChromium, startServer, waitFor } from './lib/harness.mjs';
import {
  api, failedResource, openMenu, openPage, screenshot, sessionCookie, signInWithForm, startAgents, tableRows,
  waitForOnlineAgents,
} from './lib/admin.mjs';

const OPERATOR = { login: 'olga', password: 'olga-pass-1', name: 'Olga Operator', role: 'helpdesk' };

let server;
let agent;
let browser;
let tab;
let cookie;
let agentId;

before(async () => {
  server = await startServer();
  agent = startAgents(server, ['--serial', 'E2E-MANAGE', '--name', 'Workshop PC', '--quiet']);
  browser = await launchChromium();
  cookie = await sessionCookie(server);
  [{ Id: agentId }] = await waitForOnlineAgents(server, cookie, 1);
  tab = await openPage(browser);
  // The first question (who is signed in?) is answered 401 before sign-in.
  const stop = tab.allow(failedResource(401, '/user'));
  await tab.page.goto(server.base + '/');
  await signInWithForm(tab.page);
  await tab.page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
  stop();
});

after(async () => {
  if (browser) await browser.close();
  if (agent) await agent.stop();
  if (server) await server.stop();
});

afterEach(() => tab?.assertNoErrors());

// Every test starts from a freshly loaded application, whatever the last one left open.
beforeEach(async () => {
  await tab.page.goto(server.base + '/dashboard');
  await tab.page.getByRole('heading', { name: 'Dashboard', level: 1 }).waitFor();
});

// A form field by its label as shown, which may carry the marks "*" or
// "(optional)" and the name of a help icon.
function label(text) {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`^(\\* )?${escaped}( question-circle)?( \\(optional\\))?$`);
}

async function confirm(page, button) {
  await page.getByRole('tooltip').getByRole('button', { name: button }).click();
}

test('connections are created, edited, shown with their agents and deleted', async () => {
  const { page } = tab;
  await openMenu(page, 'Connections');
  await page.getByRole('heading', { name: 'Connections', level: 1 }).waitFor();
  await page.getByText('No connections yet').waitFor();

  await page.getByRole('button', { name: 'New connection' }).click();
  const form = page.getByRole('dialog', { name: 'New connection' });
  await form.getByRole('textbox', { name: label('Name') }).fill('Office RDP');
  await form.getByRole('combobox', { name: label('Type') }).fill('rdp');
  await form.getByRole('textbox', { name: label('Address') }).fill('10.0.0.15:3389');
  await form.getByRole('switch', { name: label('Save credentials') }).click();
  await form.getByRole('textbox', { name: label('User name') }).fill('alice');
  await form.getByRole('textbox', { name: label('Password') }).fill('s3cret-pw');
  await screenshot(page, 'connection-form');
  await form.getByRole('button', { name: 'Create' }).click();
  await page.getByText('Connection created').waitFor();
  const row = tableRows(page).filter({ hasText: 'Office RDP' });
  await row.getByText('alice · ***').waitFor();

  let [stored] = (await api(server, cookie, 'GET', '/connections')).Data;
  assert.equal(stored.Name, 'Office RDP');
  assert.equal(stored.Address, '10.0.0.15:3389');
  assert.equal(stored.AccountUsername, 'alice');
  assert.equal(stored.AccountPassword, '***', 'the saved password is shown masked');

  // Editing keeps the saved password while the field shows "***".
  await page.getByRole('button', { name: 'Edit Office RDP' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit connection — Office RDP' });
  assert.equal(await edit.getByRole('textbox', { name: label('Password') }).inputValue(), '***');
  await edit.getByRole('textbox', { name: label('Address') }).fill('10.0.0.16:3389');
  await edit.getByRole('textbox', { name: label('Note') }).fill('Reception desk');
  await edit.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Connection saved').waitFor();
  await row.getByText('Reception desk').waitFor();
  [stored] = (await api(server, cookie, 'GET', '/connections')).Data;
  assert.equal(stored.Address, '10.0.0.16:3389');
  assert.equal(stored.AccountPassword, '***', 'the saved password was lost on edit');
  assert.equal(stored.AccountSaved, true);
  await screenshot(page, 'connections');

  // Linked to the agent, it lists that agent and cannot be deleted.
  await api(server, cookie, 'PUT', `/agents/${agentId}/connections/${stored.Id}`);
  await page.getByRole('button', { name: 'Agents using Office RDP' }).click();
  const using = page.getByRole('dialog', { name: 'Agents using Office RDP' });
  await tableRows(page, using).filter({ hasText: 'Workshop PC' }).waitFor();
  await using.getByRole('button', { name: 'Close' }).click();

  tab.allow(failedResource(400, `/connections/${stored.Id}`));
  await page.getByRole('button', { name: 'Delete Office RDP' }).click();
  await confirm(page, 'Delete');
  await page.getByText('The connection is still linked to an agent; unlink it first.').waitFor();

  await api(server, cookie, 'DELETE', `/agents/${agentId}/connections/${stored.Id}`);
  await page.getByRole('button', { name: 'Delete Office RDP' }).click();
  await confirm(page, 'Delete');
  await page.getByText('Connection Office RDP deleted').waitFor();
  await page.getByText('No connections yet').waitFor();
  assert.equal((await api(server, cookie, 'GET', '/connections')).Total, 0);
});

test('roles, users and accounts are managed on one page', async () => {
  const { page } = tab;
  await openMenu(page, 'Users & accounts');
  await page.getByRole('heading', { name: 'Users & accounts', level: 1 }).waitFor();
  await tableRows(page).filter({ hasText: 'admin' }).getByText('you').waitFor();
  await screenshot(page, 'users');

  await page.getByRole('tab', { name: 'Roles' }).click();
  await page.getByRole('textbox', { name: label('New role name') }).fill(OPERATOR.role);
  await page.getByRole('button', { name: 'Add role' }).click();
  await page.getByText(`Role ${OPERATOR.role} created`).waitFor();
  for (const permission of ['Managing Agents', 'Managing Users']) {
    // The box shows the role as the server saved it.
    const box = page.getByRole('checkbox', { name: `${OPERATOR.role}: ${permission}` });
    await box.click();
    await waitFor(() => box.isChecked(), { what: `the role to gain ${permission}` });
    await page.getByText(`Role ${OPERATOR.role} saved`).first().waitFor();
  }
  await waitFor(async () => {
    const roles = await api(server, cookie, 'GET', '/roles');
    return JSON.stringify(roles[OPERATOR.role]) === '[1,7]';
  }, { what: 'the role helpdesk with permissions 1 and 7' });
  await screenshot(page, 'roles');

  await page.getByRole('tab', { name: 'Users' }).click();
  await page.getByRole('button', { name: 'New user' }).click();
  const form = page.getByRole('dialog', { name: 'New user' });
  await form.getByRole('textbox', { name: label('Login') }).fill(OPERATOR.login);
  await form.getByRole('textbox', { name: label('Display name') }).fill(OPERATOR.name);
  await form.getByRole('textbox', { name: label('Password') }).fill(OPERATOR.password);
  await form.getByRole('textbox', { name: label('Repeat password') }).fill(OPERATOR.password);
  // A searchable select: type, then take the first match.
  await form.getByRole('combobox', { name: label('Role') }).fill(OPERATOR.role);
  await page.keyboard.press('Enter');
  await form.getByTitle(OPERATOR.role, { exact: true }).waitFor({ timeout: 5000 })
    .catch(() => assert.fail('the role added on the Roles tab is not offered in the user form'));
  await form.getByRole('button', { name: 'Create' }).click();
  await page.getByText(`User ${OPERATOR.login} created`).waitFor();
  const row = tableRows(page).filter({ hasText: OPERATOR.login });
  await row.getByText(OPERATOR.role).waitFor();
  assert.match(await row.textContent(), /Olga Operator.*10/);

  await page.getByRole('tab', { name: 'Accounts' }).click();
  await page.waitForURL('**/accounts');
  await page.getByRole('button', { name: 'New account' }).click();
  const accountForm = page.getByRole('dialog', { name: 'New account' });
  await accountForm.getByRole('textbox', { name: label('Name') }).fill('Branch office');
  await accountForm.getByRole('button', { name: 'Create' }).click();
  await page.getByText('Account created').waitFor();
  await tableRows(page).filter({ hasText: 'Branch office' }).waitFor();
  // The account selector in the header offers the new account.
  await page.getByRole('combobox', { name: 'Account' }).fill('Branch');
  await page.locator('.ant-select-dropdown').getByTitle('Branch office').waitFor();
  await page.keyboard.press('Escape');
  await screenshot(page, 'accounts');

  await page.getByRole('button', { name: 'Delete Branch office' }).click();
  await confirm(page, 'Delete');
  await page.getByText('Account Branch office deleted').waitFor();
  const accounts = await api(server, cookie, 'GET', '/accounts?count=100');
  assert.ok(!accounts.Data.some((a) => a.Name === 'Branch office'));
});

test('an operator of level 10 sees fewer controls', async () => {
  // Made by the test before through the forms; made here when missing so that
  // this test does not fail only because that one did.
  const users = await api(server, cookie, 'GET', `/users?search=${OPERATOR.login}`);
  if (!(users.Data || []).some((u) => u.Login === OPERATOR.login)) {
    await api(server, cookie, 'POST', `/roles/${OPERATOR.role}`, [1, 7]);
    await api(server, cookie, 'POST', '/users', { Login: OPERATOR.login, Password: OPERATOR.password, Name: OPERATOR.name });
  }
  await api(server, cookie, 'PUT', `/users/${OPERATOR.login}/role/${OPERATOR.role}`);
  const operator = await openPage(browser);
  const { page } = operator;
  try {
    const stop = operator.allow(failedResource(401, '/user'));
    await page.goto(server.base + '/');
    await signInWithForm(page, OPERATOR.login, OPERATOR.password);
    await page.getByRole('heading', { name: 'Agents', level: 1 }).waitFor();
    stop();
    await page.getByRole('button', { name: 'User menu' }).filter({ hasText: OPERATOR.name }).waitFor();
    assert.equal(await page.getByText('Level 90').count(), 0);
    // No Service page: neither level 90 nor the permission to read events.
    const menu = await page.getByRole('menu').getByRole('menuitem').allTextContents();
    assert.deepEqual(menu, ['Dashboard', 'Agents', 'Connections', 'Users & accounts', 'My settings']);

    // The agent: notes and groups yes (Managing Agents), commands and settings no.
    await page.getByRole('link', { name: 'Workshop PC' }).click();
    const drawer = page.getByRole('dialog');
    await drawer.getByRole('button', { name: 'Delete agent' }).waitFor();
    assert.equal(await drawer.getByRole('combobox', { name: 'Move to account' }).count(), 0);
    await drawer.getByRole('tab', { name: 'Commands' }).click();
    await drawer.getByText('Your role does not allow sending commands to agents.').waitFor();
    await drawer.getByRole('tab', { name: 'Settings' }).click();
    await drawer.getByText('Your role can read these settings but not change them.').waitFor();
    assert.equal(await drawer.getByRole('button', { name: 'Save settings' }).count(), 0);
    await screenshot(page, 'operator-agent');
    await drawer.getByRole('button', { name: 'Close' }).dispatchEvent('click'); // a toast may lie over it

    await openMenu(page, 'Connections');
    await page.getByText('Your role can view connections but not change them.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'New connection' }).count(), 0);

    await openMenu(page, 'Users & accounts');
    await tableRows(page).filter({ hasText: OPERATOR.login }).getByText('you').waitFor();
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Users', 'Roles']);
    // Managing Users: the operator manages users but cannot change levels.
    await page.getByRole('button', { name: `Edit ${OPERATOR.login}` }).click();
    const edit = page.getByRole('dialog', { name: `Edit user — ${OPERATOR.login}` });
    await edit.getByRole('textbox', { name: label('Display name') }).waitFor();
    assert.equal(await edit.getByLabel(label('Service level')).count(), 0);
    await screenshot(page, 'operator-users');
    await edit.getByRole('button', { name: 'Cancel' }).click();

    // A client-side path of a page the operator lacks.
    await page.goto(server.base + '/service');
    await page.getByText('The service pages are for operators of service level 90.').waitFor();
    operator.assertNoErrors();
  } finally {
    await operator.context.close();
  }
});

test('the Service page changes the configuration and shows the log', async () => {
  const { page } = tab;
  await openMenu(page, 'Service');
  await page.getByRole('heading', { name: 'Service', level: 1 }).waitFor();
  const before = await api(server, cookie, 'GET', '/config');
  const info = await api(server, cookie, 'GET', '/info');
  await page.getByText(info.ID).waitFor();

  const timeout = page.getByLabel(label('Command time-out (s)'));
  assert.equal(await timeout.inputValue(), String(before.CommandTimeoutSec));
  const wanted = before.CommandTimeoutSec + 7;
  await screenshot(page, 'service');
  await timeout.fill(String(wanted));
  await page.getByRole('button', { name: 'Save (1)' }).click();
  await confirm(page, 'Save');
  await page.getByText('Configuration saved').waitFor();
  const afterSave = await api(server, cookie, 'GET', '/config');
  assert.equal(afterSave.CommandTimeoutSec, wanted);
  assert.equal(afterSave.WebHttpPort, before.WebHttpPort);
  await page.getByRole('button', { name: /Save$/ }).and(page.locator(':disabled')).waitFor();
  await screenshot(page, 'service-config');

  await page.getByRole('tab', { name: 'Log', exact: true }).click();
  const log = page.getByLabel(label('Server log'));
  await log.getByText(`starting http server on port ${server.http}`).waitFor();
  await page.getByRole('textbox', { name: label('Filter log lines') }).fill('starting https server');
  await waitFor(async () => (await log.locator('div').count()) === 1, { what: 'the filtered log' });
  await screenshot(page, 'service-log');

  await page.getByRole('tab', { name: 'Audit log' }).click();
  await tableRows(page).first().waitFor();
  await screenshot(page, 'service-events');
});

test('the operator changes their own details', async () => {
  const { page } = tab;
  await openMenu(page, 'My settings');
  await page.getByRole('heading', { name: 'My settings', level: 1 }).waitFor();
  await page.getByRole('textbox', { name: label('Display name') }).fill('Ada Admin');
  await page.getByRole('textbox', { name: label('E-mail') }).fill('ada@example.org');
  await page.getByRole('button', { name: 'Save details' }).click();
  await page.getByText('Your details are saved').waitFor();
  await page.getByRole('button', { name: 'User menu' }).filter({ hasText: 'Ada Admin' }).waitFor();
  const me = await api(server, cookie, 'GET', '/user');
  assert.equal(me.Name, 'Ada Admin');
  assert.equal(me.Email, 'ada@example.org');
  await screenshot(page, 'settings');
});
