import type { Account, User } from '../api/types';

export const ACCOUNT_STORAGE_KEY = 'accountId';

export function accountsOf(user: User | null | undefined): Account[] {
  return (user?.Accounts ?? []).filter((a): a is Account => !!a && typeof a.Id === 'string');
}

// The account the console works in: the remembered choice when the user may
// still use it, else the user's first account.
export function chooseAccount(user: User | null | undefined, remembered: string | null): string | null {
  const accounts = accountsOf(user);
  if (remembered && accounts.some((a) => a.Id === remembered)) return remembered;
  return accounts[0]?.Id ?? null;
}

export function readRememberedAccount(): string | null {
  try {
    return window.localStorage.getItem(ACCOUNT_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function rememberAccount(id: string | null): void {
  try {
    if (id) window.localStorage.setItem(ACCOUNT_STORAGE_KEY, id);
    else window.localStorage.removeItem(ACCOUNT_STORAGE_KEY);
  } catch {
    // Storage may be disabled; the choice then lasts for this page only.
  }
}
