import { vi } from 'vitest';

// A fake of the server's API for component tests: routes by method and
// path, records every request with its "account" header.
export type Handler = (req: { method: string; path: string; query: URLSearchParams; body: unknown; account?: string }) => {
  status?: number;
  json?: unknown;
  text?: string;
};

export interface Recorded {
  method: string;
  path: string;
  account?: string;
  body: unknown;
}

export function fakeServer(routes: Record<string, Handler>) {
  const requests: Recorded[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input), 'http://localhost');
    const method = (init.method ?? 'GET').toUpperCase();
    const path = url.pathname.replace(/^\/api\/v1/, '');
    const headers = (init.headers ?? {}) as Record<string, string>;
    const body = init.body;
    requests.push({ method, path, account: headers['account'], body });
    const handler = routes[`${method} ${path}`] ?? routes[`* ${path}`];
    const result = handler ? handler({ method, path, query: url.searchParams, body, account: headers['account'] }) : { status: 404, text: '404 page not found' };
    if (result.json !== undefined) {
      return new Response(JSON.stringify(result.json), { status: result.status ?? 200, headers: { 'Content-Type': 'application/json' } });
    }
    return new Response(`${result.text ?? 'ok'}${(result.status ?? 200) >= 400 ? '\n' : ''}`, {
      status: result.status ?? 200,
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { requests, fetchMock };
}

export const pager = <T,>(data: T[]) => ({ Total: data.length, Page: 1, Count: 10, Data: data });
