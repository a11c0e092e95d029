import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api, ApiError, describeError } from '../api/client';
import { endpoints } from '../api/endpoints';
import type { Account, User } from '../api/types';
import { accountsOf, chooseAccount, readRememberedAccount, rememberAccount } from './account';
import { computeFlags, deniedFromError, PERMISSION_NAMES, rolePermissionsOf, TOP_LEVEL, type Flags } from './permissions';

export type SessionStatus = 'loading' | 'signedOut' | 'signedIn' | 'unreachable';

export interface Session {
  status: SessionStatus;
  user: User | null;
  accounts: Account[];
  accountId: string | null;
  flags: Flags;
  // Why the operator is looking at the sign-in form, when it is not the first visit.
  notice: string | null;
  signIn: (login: string, password: string) => Promise<void>;
  selectAccount: (id: string) => void;
  refreshUser: () => Promise<void>;
  retry: () => void;
}

const SessionContext = createContext<Session | null>(null);

export interface DeniedListener {
  (permission: number, name: string): void;
}

export function SessionProvider({ children, onDenied }: { children: ReactNode; onDenied?: DeniedListener }) {
  const [status, setStatus] = useState<SessionStatus>('loading');
  const [user, setUser] = useState<User | null>(null);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [rolePermissions, setRolePermissions] = useState<number[] | null>(null);
  const [denied, setDenied] = useState<ReadonlySet<number>>(new Set());
  const [notice, setNotice] = useState<string | null>(null);
  const accountRef = useRef<string | null>(null);
  const statusRef = useRef<SessionStatus>('loading');
  const onDeniedRef = useRef(onDenied);
  onDeniedRef.current = onDenied;
  statusRef.current = status;

  const setAccount = useCallback((id: string | null) => {
    accountRef.current = id;
    setAccountId(id);
  }, []);

  // Reads the role's permissions for operators below level 90; see
  // permissions.ts for why a refusal leaves them unknown.
  const loadPermissions = useCallback(async (u: User) => {
    if (u.Level >= TOP_LEVEL) {
      setRolePermissions(null);
      return;
    }
    try {
      const roles = await endpoints.probeRoles();
      setRolePermissions(rolePermissionsOf(roles, u.Role));
    } catch {
      setRolePermissions(null);
    }
  }, []);

  const adopt = useCallback(
    async (u: User) => {
      const chosen = chooseAccount(u, readRememberedAccount());
      setAccount(chosen);
      if (chosen) rememberAccount(chosen);
      setUser(u);
      setDenied(new Set());
      await loadPermissions(u);
      setNotice(null);
      setStatus('signedIn');
    },
    [loadPermissions, setAccount],
  );

  const start = useCallback(async () => {
    setStatus('loading');
    try {
      const u = await endpoints.me();
      await adopt(u);
    } catch (err) {
      if (err instanceof ApiError && err.status === 401) {
        setStatus('signedOut');
      } else if (err instanceof ApiError && err.status === 403) {
        setNotice(describeError(err));
        setStatus('signedOut');
      } else {
        setNotice(describeError(err));
        setStatus('unreachable');
      }
    }
  }, [adopt]);

  useEffect(() => {
    api.configure({
      getAccount: () => accountRef.current,
      onUnauthorized: (error) => {
        if (statusRef.current === 'signedIn') setNotice(describeError(error));
        setUser(null);
        setStatus('signedOut');
      },
      onForbidden: (error) => {
        const permission = deniedFromError(error.status, error.text, error.method, error.path);
        if (permission === null) return;
        setDenied((previous) => {
          if (previous.has(permission)) return previous;
          const next = new Set(previous);
          next.add(permission);
          return next;
        });
        onDeniedRef.current?.(permission, PERMISSION_NAMES[permission] ?? String(permission));
      },
    });
    void start();
  }, [start]);

  const signIn = useCallback(
    async (login: string, password: string) => {
      const u = await endpoints.signIn(login, password);
      await adopt(u);
    },
    [adopt],
  );

  const selectAccount = useCallback(
    (id: string) => {
      rememberAccount(id);
      setAccount(id);
    },
    [setAccount],
  );

  const refreshUser = useCallback(async () => {
    const u = await endpoints.me();
    setUser(u);
    const chosen = chooseAccount(u, accountRef.current);
    if (chosen !== accountRef.current) {
      setAccount(chosen);
      rememberAccount(chosen);
    }
  }, [setAccount]);

  const flags = useMemo(
    () => computeFlags({ level: user?.Level ?? 0, rolePermissions, denied }),
    [user?.Level, rolePermissions, denied],
  );

  const value = useMemo<Session>(
    () => ({
      status,
      user,
      accounts: accountsOf(user),
      accountId,
      flags,
      notice,
      signIn,
      selectAccount,
      refreshUser,
      retry: () => void start(),
    }),
    [status, user, accountId, flags, notice, signIn, selectAccount, refreshUser, start],
  );

  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession outside SessionProvider');
  return session;
}

export function useFlags(): Flags {
  return useSession().flags;
}
