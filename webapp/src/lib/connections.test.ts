// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Connection } from '../api/types';
import { connectionPayload, formValuesOf, MASKED_PASSWORD, passwordEffect, validateConnection } from './connections';

const stored: Connection = {
  Id: 100004,
  Name: 'Office RDP',
  Type: 'rdp',
  Address: '10.0.0.5',
  Enabled: true,
  AccountSaved: true,
  AccountUsername: 'ops',
  AccountPassword: '***',
  AccountDomain: 'CORP',
  AutoConnect: false,
  Note: 'front desk',
  Extra: { width: 1280 },
  Custom: true,
};

describe('connection form', () => {
  it('shows a stored connection with the masked password, which keeps the saved one', () => {
    const v = formValuesOf(stored);
    expect(v.AccountPassword).toBe(MASKED_PASSWORD);
    expect(passwordEffect(v.AccountPassword, true)).toBe('keep');
    expect(connectionPayload(v, stored).AccountPassword).toBe('***');
  });

  it.each([
    ['***', true, 'keep'],
    ['', true, 'clear'],
    ['n3w', true, 'replace'],
    ['', false, 'clear'],
    ['***', false, 'replace'],
  ] as const)('password %j while editing=%s means %s', (value, editing, effect) => {
    expect(passwordEffect(value, editing)).toBe(effect);
  });

  it('starts a new connection without a password', () => {
    expect(formValuesOf(null).AccountPassword).toBe('');
  });

  it('carries over what the form does not show, since an edit replaces the whole record', () => {
    const payload = connectionPayload({ ...formValuesOf(stored), Note: '' }, stored);
    expect(payload).toMatchObject({ Id: 100004, Custom: true, Extra: { width: 1280 }, Note: '' });
  });

  it('sends the parsed extras and trims name, type and address', () => {
    const payload = connectionPayload({ ...formValuesOf(null), Name: ' A ', Type: ' vnc ', Address: ' h:5900 ', ExtraText: '{"quality": 7}' });
    expect(payload).toMatchObject({ Name: 'A', Type: 'vnc', Address: 'h:5900', Extra: { quality: 7 }, Custom: false });
    expect(payload.Id).toBeUndefined();
  });

  it('needs a name, a type and extras that are a JSON object', () => {
    const fields = validateConnection({ ...formValuesOf(null), Name: ' ', Type: '', ExtraText: '[1]' }).map((e) => e.field);
    expect(fields).toEqual(['Name', 'Type', 'ExtraText']);
    expect(validateConnection({ ...formValuesOf(null), Name: 'A', ExtraText: '' })).toEqual([]);
  });
});
