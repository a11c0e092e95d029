// Pieces shared by the admin application's browser tests: the API as the
// test sees it, simulated agents with their output kept, a page that records
// browser console errors, sign-in through the form, and screenshots.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ADMIN, DEFAULT_ACCOUNT, outputDir, required, signIn, startProcess, stopProcess, waitFor } from './harness.mjs';

export const VIEWPORT = { width: 1280, height: 720 };

// A JSON API call with a session cookie in the default account; returns the
// decoded reply (JSON or text) and fails on any status but 200.
export async function api(server, cookie, method, apiPath, body, { account = DEFAULT_ACCOUNT } = {}) {
  const headers = { cookie, account };
  if (body !== undefined) headers['content-type'] = 'application/json';
  const reply = await fetch(`${server.base}/api/v1${apiPath}`, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await reply.text();
  assert.equal(reply.status, 200, `${method} ${apiPath}: ${reply.status} ${text}`);
  return (reply.headers.get('content-type') || '').includes('json') && text ? JSON.parse(text) : text;
}

// Simulated agents on the server's agent WebSocket; their output goes to a
// file so that a test can read what an agent received.
export function startAgents(server, args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvex-e2e-sim-'));
  const outFile = path.join(dir, 'out.txt');
  const fd = fs.openSync(outFile, 'w');
  const proc = startProcess(required('TALVEX_AGENT_SIM'), ['--url', `ws://127.0.0.1:${server.http}/api/v1/ws`, ...args],
    { cwd: dir, stdio: ['ignore', fd, fd] });
  fs.closeSync(fd);
  return {
    proc,
    output: () => fs.readFileSync(outFile, 'utf8'),
    async stop() {
      await stopProcess(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// All agents of the default account once `count` of them are online.
export async function waitForOnlineAgents(server, cookie, count, timeout = 60000) {
  return waitFor(async () => {
    const page = await api(server, cookie, 'GET', '/agents?count=100');
    const agents = page.Data || [];
    return agents.filter((a) => a.Online).length >= count ? agents : null;
  }, { timeout, interval: 500, what: `${count} agents online` });
}

// A page of its own browser context at 1280x720 that records console errors
// and uncaught exceptions. `allow` holds predicates (text, url) for errors a
// test expects; see the callers for why each is expected.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT, ...options });
  const page = await context.newPage();
  const errors = [];
  const allowed = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const text = message.text();
    const url = message.location()?.url || '';
    if (allowed.some((allow) => allow(text, url))) return;
    errors.push(`console error: ${text} (${url})`);
  });
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  return {
    context, page, errors,
    allow(predicate) {
      allowed.push(predicate);
      return () => allowed.splice(allowed.indexOf(predicate), 1);
    },
    assertNoErrors() {
      assert.deepEqual(errors.splice(0), [], 'the browser reported errors');
    },
  };
}

// Chromium reports every reply with an error status as a console error
// "Failed to load resource"; a test allows the ones it provokes itself.
export function failedResource(status, apiPath) {
  return (text, url) => text.includes(`status of ${status}`) && new URL(url, 'http://x').pathname === `/api/v1${apiPath}`;
}

export async function signInWithForm(page, login = ADMIN.login, password = ADMIN.password) {
  await page.getByLabel('Login').fill(login);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

export async function screenshot(page, name) {
  // Let pending fetches and antd's motion settle so that the picture shows the page at rest.
  await page.waitForLoadState('networkidle').catch(() => {});
  // The pointer rests on an empty spot of the header, not on a menu item with its tooltip.
  await page.mouse.move(480, 28);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(outputDir(), `admin-${name}.png`) });
}

export async function sessionCookie(server, login = ADMIN.login, password = ADMIN.password) {
  return signIn(server, login, password);
}

// The page header's subtitle, e.g. "31 agents".
export function subtitle(page) {
  return page.locator('.tx-page-header .tx-subtitle');
}

// Data rows of the page's (first visible) table.
export function tableRows(page, scope = page) {
  return scope.locator('.ant-table-tbody tr.ant-table-row');
}

// A page through the side menu, by its label. At 1280 wide the menu is
// collapsed to icons: the item is clicked, as a user clicks the icon.
export async function openMenu(page, label) {
  // The item's name starts with its icon's name ("desktop Agents").
  await page.getByRole('menu').getByRole('menuitem', { name: new RegExp(` ${label}$`) }).click();
}
