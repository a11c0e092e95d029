import { describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, buildQuery, describeError, seg } from './client';
import { makeEndpoints } from './endpoints';

interface Call {
  url: string;
  init: RequestInit;
}

function reply(status: number, body: string, type = 'text/plain; charset=utf-8') {
  return new Response(body, { status, headers: { 'Content-Type': type } });
}

function fakeFetch(...responses: (Response | Error | DOMException)[]) {
  const calls: Call[] = [];
  const fn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    calls.push({ url: String(url), init: init ?? {} });
    const next = responses.shift();
    if (!next) throw new Error('unexpected request ' + String(url));
    if (!(next instanceof Response)) throw next;
    return next;
  });
  return { fetch: fn as unknown as typeof fetch, calls };
}

const header = (c: Call, name: string) => (c.init.headers as Record<string, string>)[name];

describe('ApiClient', () => {
  it('sends the selected account in the "account" header, and none when nothing is selected', async () => {
    let account: string | null = 'acc-1';
    const { fetch, calls } = fakeFetch(reply(200, '[]', 'application/json'), reply(200, '[]', 'application/json'));
    const client = new ApiClient({ fetch, getAccount: () => account });
    await client.get('/agents');
    account = null;
    await client.get('/agents');
    expect(header(calls[0], 'account')).toBe('acc-1');
    expect(header(calls[1], 'account')).toBeUndefined();
    expect(calls[0].url).toBe('/api/v1/agents');
  });

  it.each([
    ['JSON object', reply(200, '{"Total":1}', 'application/json'), { Total: 1 }],
    ['JSON null', reply(200, 'null', 'application/json'), null],
    ['empty JSON reply', reply(200, '', 'application/json'), null],
    ['plain ok', reply(200, 'ok'), 'ok'],
    ['viewer path', reply(200, '/remote/view.html?token=t&password=p'), '/remote/view.html?token=t&password=p'],
  ])('decodes a %s', async (_name, response, expected) => {
    const { fetch } = fakeFetch(response);
    expect(await new ApiClient({ fetch }).get('/x')).toEqual(expected);
  });

  it('turns a plain-text error reply into an ApiError without the trailing line feed', async () => {
    const { fetch } = fakeFetch(reply(406, 'login is occupied\n'));
    const err = (await new ApiClient({ fetch }).post('/users', { Login: 'bob' }).catch((e: unknown) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(406);
    expect(err.text).toBe('login is occupied');
    expect(err.method).toBe('POST');
    expect(err.path).toBe('/users');
  });

  it('hands a 401 to onUnauthorized, except for calls that opt out (sign-in)', async () => {
    const onUnauthorized = vi.fn();
    const { fetch } = fakeFetch(reply(401, 'session is not valid\n'), reply(401, 'not auth\n'));
    const client = new ApiClient({ fetch, onUnauthorized });
    await expect(client.get('/agents')).rejects.toMatchObject({ status: 401 });
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    await expect(client.request('POST', '/auth', { skipAuthRedirect: true })).rejects.toMatchObject({ text: 'not auth' });
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });

  it('reports a 403 to onForbidden with the route it came from', async () => {
    const onForbidden = vi.fn();
    const { fetch } = fakeFetch(reply(403, 'incorrect access\n'));
    await new ApiClient({ fetch, onForbidden }).del('/agents/100001').catch(() => undefined);
    expect(onForbidden).toHaveBeenCalledWith(expect.objectContaining({ status: 403, text: 'incorrect access', method: 'DELETE', path: '/agents/100001' }));
  });

  it('keeps an expected refusal quiet', async () => {
    const onForbidden = vi.fn();
    const { fetch } = fakeFetch(reply(403, 'incorrect access\n'));
    await new ApiClient({ fetch, onForbidden }).get('/roles', { quietForbidden: true }).catch(() => undefined);
    expect(onForbidden).not.toHaveBeenCalled();
  });

  it('reports an unreachable server as status 0 and passes aborts through', async () => {
    const abort = new DOMException('aborted', 'AbortError');
    const { fetch } = fakeFetch(new TypeError('Failed to fetch'), abort);
    const client = new ApiClient({ fetch });
    await expect(client.get('/user')).rejects.toMatchObject({ status: 0 });
    await expect(client.get('/user')).rejects.toBe(abort);
  });

  it('reports a garbled JSON reply instead of throwing a SyntaxError', async () => {
    const { fetch } = fakeFetch(reply(200, '{"Total":', 'application/json'));
    await expect(new ApiClient({ fetch }).get('/agents')).rejects.toBeInstanceOf(ApiError);
  });

  it('sends JSON bodies with their content type', async () => {
    const { fetch, calls } = fakeFetch(reply(200, '{}', 'application/json'));
    await new ApiClient({ fetch }).post('/agents/1/settings', { a: 1 });
    expect(header(calls[0], 'Content-Type')).toBe('application/json');
    expect(calls[0].init.body).toBe('{"a":1}');
  });
});

describe('request helpers', () => {
  it('leaves empty query values out', () => {
    expect(buildQuery({ page: 2, count: 20, search: '', order: undefined, group: null })).toBe('?page=2&count=20');
    expect(buildQuery({})).toBe('');
    expect(buildQuery({ search: 'a b&c' })).toBe('?search=a+b%26c');
  });

  it('keeps a group path with "|" and "/" inside one path segment', () => {
    expect(seg('Europe|Berlin/North')).toBe('Europe%7CBerlin%2FNorth');
  });

  it('describes server texts in operator language and passes other texts through', () => {
    expect(describeError(new ApiError(403, 'incorrect access', 'GET', '/x'))).toMatch(/role does not allow/);
    expect(describeError(new ApiError(406, 'login is too short', 'POST', '/users'))).toBe('Login is too short');
    expect(describeError(new ApiError(500, '', 'GET', '/x'))).toMatch(/status 500/);
  });
});

describe('endpoints', () => {
  it('signs in with the credentials in a form body, not in the address', async () => {
    const { fetch, calls } = fakeFetch(reply(200, '{"Login":"admin","Level":90}', 'application/json'));
    const api = makeEndpoints(new ApiClient({ fetch }));
    await api.signIn('admin', 's3cret&x');
    expect(calls[0].url).toBe('/api/v1/auth');
    expect(calls[0].init.method).toBe('POST');
    const body = calls[0].init.body as URLSearchParams;
    expect(body.get('a123')).toBe('admin');
    expect(body.get('a321')).toBe('s3cret&x');
  });

  it.each([
    ['setUserRole with a role', (e: ReturnType<typeof makeEndpoints>) => e.setUserRole('bob', 'ops'), 'PUT', '/api/v1/users/bob/role/ops'],
    ['setUserRole without a role', (e: ReturnType<typeof makeEndpoints>) => e.setUserRole('bob', ''), 'DELETE', '/api/v1/users/bob/role'],
    ['setUserState', (e: ReturnType<typeof makeEndpoints>) => e.setUserState('bob', false), 'PUT', '/api/v1/users/bob/state/disable'],
    ['statistics over a range', (e: ReturnType<typeof makeEndpoints>) => e.agentStatistics(7, '2024-06-01T10:00:00Z', '2024-06-01T11:00:00Z'), 'GET', '/api/v1/agents/7/statistics/2024-06-01T10%3A00%3A00Z/2024-06-01T11%3A00%3A00Z'],
    ['available updates', (e: ReturnType<typeof makeEndpoints>) => e.availableUpdates('stable', '1.2.3'), 'GET', '/api/v1/updates/available?release=stable&version=1.2.3'],
    ['update command', (e: ReturnType<typeof makeEndpoints>) => e.updateAgent(7, '1.2.4'), 'GET', '/api/v1/agents/7/update/1.2.4'],
    ['group settings', (e: ReturnType<typeof makeEndpoints>) => e.saveGroupSettings('A|B', {}), 'PUT', '/api/v1/groups/A%7CB/settings'],
    ['certificate removal', (e: ReturnType<typeof makeEndpoints>) => e.deleteCertificate(7, 'root ca'), 'DELETE', '/api/v1/agents/7/delcertificate/root%20ca'],
  ])('%s calls the right route', async (_n, call, method, url) => {
    const { fetch, calls } = fakeFetch(reply(200, 'ok'));
    await call(makeEndpoints(new ApiClient({ fetch })));
    expect(calls[0].init.method).toBe(method);
    expect(calls[0].url).toBe(url);
  });

  it('uploads a certificate as the multipart field "file"', async () => {
    const { fetch, calls } = fakeFetch(reply(200, 'ok'));
    const file = new File(['-----BEGIN CERTIFICATE-----'], 'ca.pem');
    await makeEndpoints(new ApiClient({ fetch })).uploadCertificate(7, file);
    const body = calls[0].init.body as FormData;
    expect((body.get('file') as File).name).toBe('ca.pem');
    expect(header(calls[0], 'Content-Type')).toBeUndefined();
  });
});
