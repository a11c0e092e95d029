import type { Connection } from '../api/types';
import { checkJsonObject, prettyJson } from './json';

// The server shows every saved password as "***" and keeps the saved one
// when "***" comes back; an empty field clears it.
export const MASKED_PASSWORD = '***';

export const CONNECTION_TYPES = ['rdp', 'vnc', 'ssh', 'telnet', 'http', 'https', 'ftp', 'sftp'];

export interface ConnectionFormValues {
  Name: string;
  Type: string;
  Address: string;
  Enabled: boolean;
  AutoConnect: boolean;
  AccountSaved: boolean;
  AccountUsername: string;
  AccountPassword: string;
  AccountDomain: string;
  Note: string;
  ExtraText: string;
}

export function formValuesOf(c?: Connection | null): ConnectionFormValues {
  return {
    Name: c?.Name ?? '',
    Type: c?.Type ?? 'rdp',
    Address: c?.Address ?? '',
    Enabled: c?.Enabled ?? true,
    AutoConnect: c?.AutoConnect ?? false,
    AccountSaved: c?.AccountSaved ?? false,
    AccountUsername: c?.AccountUsername ?? '',
    AccountPassword: c ? MASKED_PASSWORD : '',
    AccountDomain: c?.AccountDomain ?? '',
    Note: c?.Note ?? '',
    ExtraText: prettyJson(c?.Extra ?? {}),
  };
}

export type PasswordEffect = 'keep' | 'clear' | 'replace';

export function passwordEffect(value: string, editing: boolean): PasswordEffect {
  if (editing && value === MASKED_PASSWORD) return 'keep';
  if (value === '') return 'clear';
  return 'replace';
}

export interface FieldError {
  field: keyof ConnectionFormValues;
  message: string;
}

export function validateConnection(v: ConnectionFormValues): FieldError[] {
  const errors: FieldError[] = [];
  if (!v.Name.trim()) errors.push({ field: 'Name', message: 'Enter a name' });
  if (!v.Type.trim()) errors.push({ field: 'Type', message: 'Choose or enter a type' });
  const extra = checkJsonObject(v.ExtraText, { allowEmpty: true });
  if (!extra.ok) errors.push({ field: 'ExtraText', message: extra.message });
  return errors;
}

// The record to send. An edit replaces the whole stored record, so fields
// that the form does not show (Custom) are carried over from the original.
export function connectionPayload(v: ConnectionFormValues, original?: Connection | null): Partial<Connection> {
  const extra = checkJsonObject(v.ExtraText, { allowEmpty: true });
  return {
    ...(original ? { Id: original.Id } : {}),
    Name: v.Name.trim(),
    Type: v.Type.trim(),
    Address: v.Address.trim(),
    Enabled: v.Enabled,
    AutoConnect: v.AutoConnect,
    AccountSaved: v.AccountSaved,
    AccountUsername: v.AccountUsername,
    AccountPassword: v.AccountPassword,
    AccountDomain: v.AccountDomain,
    Note: v.Note,
    Extra: extra.ok ? extra.value : original?.Extra ?? {},
    Custom: original?.Custom ?? false,
  };
}
