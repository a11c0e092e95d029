import { beforeEach, describe, expect, it } from 'vitest';
import type { User } from '../api/types';
import { ACCOUNT_STORAGE_KEY, chooseAccount, readRememberedAccount, rememberAccount } from './account';

const user = (ids: (string | null)[]): User =>
  ({ Login: 'u', Level: 90, Accounts: ids.map((id) => (id ? { Id: id, Name: id, Note: '' } : null)) }) as User;

describe('chooseAccount', () => {
  it('keeps the remembered account while the user still has it', () => {
    expect(chooseAccount(user(['a', 'b']), 'b')).toBe('b');
  });
  it('falls back to the first account when the remembered one is gone or unset', () => {
    expect(chooseAccount(user(['a', 'b']), 'zzz')).toBe('a');
    expect(chooseAccount(user(['a']), null)).toBe('a');
  });
  it('skips a null account (the user account no longer exists) and copes with none', () => {
    expect(chooseAccount(user([null, 'b']), null)).toBe('b');
    expect(chooseAccount(user([null]), 'a')).toBeNull();
    expect(chooseAccount({ Login: 'u' } as User, 'a')).toBeNull();
  });
});

describe('remembered account', () => {
  beforeEach(() => localStorage.clear());
  it('is kept under "accountId"', () => {
    rememberAccount('x1');
    expect(localStorage.getItem(ACCOUNT_STORAGE_KEY)).toBe('x1');
    expect(ACCOUNT_STORAGE_KEY).toBe('accountId');
    expect(readRememberedAccount()).toBe('x1');
    rememberAccount(null);
    expect(readRememberedAccount()).toBeNull();
  });
});
