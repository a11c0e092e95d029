// The one way the console talks to the server. Every call goes to /api/v1,
// carries the selected account in the "account" header, decodes JSON or
// plain-text replies, and turns error replies (plain text with a status) into
// ApiError values. A 401 anywhere except sign-in hands control back to the
// sign-in form through onUnauthorized.

export class ApiError extends Error {
  readonly status: number;
  readonly text: string;
  readonly method: string;
  readonly path: string;

  constructor(status: number, text: string, method: string, path: string) {
    super(text || `request failed with status ${status}`);
    this.name = 'ApiError';
    this.status = status;
    this.text = text;
    this.method = method;
    this.path = path;
  }
}

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  query?: Record<string, QueryValue>;
  json?: unknown;
  form?: URLSearchParams | FormData;
  signal?: AbortSignal;
  // Sign-in answers 401 for wrong credentials; that must not bounce the
  // caller back to the sign-in form it is already on.
  skipAuthRedirect?: boolean;
  // A refusal that the caller expects and handles itself (reading the
  // roles to learn the operator's permissions) is not reported.
  quietForbidden?: boolean;
}

export interface ClientConfig {
  base?: string;
  fetch?: typeof fetch;
  getAccount?: () => string | null | undefined;
  onUnauthorized?: (error: ApiError) => void;
  onForbidden?: (error: ApiError) => void;
}

export function buildQuery(query?: Record<string, QueryValue>): string {
  if (!query) return '';
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '') continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}

// One path segment: group paths hold "|" and may hold "/", which must stay
// inside the segment.
export function seg(value: string | number): string {
  return encodeURIComponent(String(value));
}

export class ApiClient {
  private config: Required<Pick<ClientConfig, 'base'>> & ClientConfig;

  constructor(config: ClientConfig = {}) {
    this.config = { base: '/api/v1', ...config };
  }

  configure(config: Partial<ClientConfig>): void {
    this.config = { ...this.config, ...config };
  }

  async request<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
    const doFetch = this.config.fetch ?? globalThis.fetch.bind(globalThis);
    const headers: Record<string, string> = { Accept: 'application/json, text/plain;q=0.9' };
    const account = this.config.getAccount?.();
    if (account) headers['account'] = account;

    let body: BodyInit | undefined;
    if (options.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(options.json);
    } else if (options.form !== undefined) {
      // The browser sets the content type (with the multipart boundary).
      body = options.form;
    }

    const url = `${this.config.base}${path}${buildQuery(options.query)}`;
    let response: Response;
    try {
      response = await doFetch(url, {
        method,
        headers,
        body,
        credentials: 'same-origin',
        signal: options.signal,
        redirect: 'follow',
      });
    } catch (err) {
      if (err instanceof DOMException && err.name === 'AbortError') throw err;
      if (err instanceof Error && err.name === 'AbortError') throw err;
      throw new ApiError(0, 'The server cannot be reached. Check the connection and try again.', method, path);
    }

    const raw = await response.text();
    if (!response.ok) {
      // Error replies are the message followed by one line feed.
      const error = new ApiError(response.status, raw.trim(), method, path);
      if (response.status === 401 && !options.skipAuthRedirect) this.config.onUnauthorized?.(error);
      if (response.status === 403 && !options.quietForbidden) this.config.onForbidden?.(error);
      throw error;
    }
    const type = response.headers.get('Content-Type') ?? '';
    if (type.includes('application/json')) {
      if (raw === '') return null as T;
      try {
        return JSON.parse(raw) as T;
      } catch {
        throw new ApiError(response.status, 'The server sent a reply that cannot be read.', method, path);
      }
    }
    return raw as T;
  }

  get<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('GET', path, options);
  }
  post<T = unknown>(path: string, json?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('POST', path, { ...options, json });
  }
  put<T = unknown>(path: string, json?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('PUT', path, { ...options, json });
  }
  del<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('DELETE', path, options);
  }
}

// Texts the server answers with, turned into sentences an operator can act on.
const FRIENDLY: Record<string, string> = {
  'incorrect access': 'Your role does not allow this action.',
  'forbidden access': 'You do not have access to this item or account.',
  'user is not enabled': 'Your user is disabled. Ask an administrator to enable it.',
  'session is not valid': 'Your session has ended. Please sign in again.',
  'login is not valid': 'Your session has ended. Please sign in again.',
  'digest is not valid': 'Your session has ended. Please sign in again.',
  'unknown credentials': 'Wrong login or password.',
  'not auth': 'Wrong login or password.',
  'not valid IP address': 'Sign-in is only possible over IPv4.',
  'agent is offline': 'The agent is offline.',
  'agent was not found': 'The agent no longer exists.',
  'timeout': 'The agent did not answer in time.',
  "couldn't unpack body": 'The server could not read the data sent.',
  'support is not available': 'The update server cannot be reached.',
  'support server error': 'The update server answered with an error.',
  'connection is assigned to agent': 'The connection is still linked to an agent; unlink it first.',
};

export function describeError(error: unknown): string {
  if (error instanceof ApiError) {
    const friendly = FRIENDLY[error.text];
    if (friendly) return friendly;
    if (error.text) return error.text.charAt(0).toUpperCase() + error.text.slice(1);
    return `The request failed (status ${error.status}).`;
  }
  if (error instanceof Error) return error.message;
  return 'Something went wrong.';
}

export function isAbort(error: unknown): boolean {
  return (
    (error instanceof DOMException && error.name === 'AbortError') ||
    (error instanceof Error && error.name === 'AbortError')
  );
}

// The process-wide client; the session provider wires its callbacks.
export const api = new ApiClient();
