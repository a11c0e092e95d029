import type { ServerConfig } from '../api/types';

// Secrets that the server never hands out; the console never sends them either.
export const HIDDEN_CONFIG_KEYS = ['Key', 'WebHttpsKey', 'InitialAdminPassword', 'RemoteViewerPassword'];

export const LOG_LEVELS = ['panic', 'fatal', 'error', 'warning', 'info', 'debug', 'trace'];

export type RestartEffect = 'web' | 'tunnel' | 'server';

// What a change of each key sets off on the server.
export const RESTART_KEYS: Record<string, RestartEffect> = {
  WebHttpEnabled: 'web',
  WebHttpPort: 'web',
  WebHttpsEnabled: 'web',
  WebHttpsPort: 'web',
  WebHttpsCert: 'web',
  TCPPort: 'tunnel',
  TLSCertificatePath: 'tunnel',
  TLSPrivateKeyPath: 'tunnel',
  StorageDriver: 'server',
  StorageConfig: 'server',
};

export const RESTART_LABELS: Record<RestartEffect, string> = {
  web: 'Restarts the web listeners',
  tunnel: 'Restarts the tunnel listener',
  server: 'Takes effect after a server restart',
};

export interface ConfigField {
  key: string;
  label: string;
  kind: 'boolean' | 'port' | 'seconds' | 'text' | 'pem' | 'level' | 'json' | 'url' | 'number';
  help?: string;
  group: 'Web' | 'Tunnel' | 'Agents' | 'Storage' | 'General';
}

const KNOWN: Record<string, Omit<ConfigField, 'key'>> = {
  Backup: { label: 'Keep backups of options.json', kind: 'boolean', group: 'General' },
  TypeLog: { label: 'Log level', kind: 'level', group: 'General' },
  NameHeaderRemoteIp: { label: 'Client address header', kind: 'text', group: 'General', help: 'Read only from requests that come through a local proxy' },
  SupportServerUrl: { label: 'Support server address', kind: 'url', group: 'General', help: 'Base address asked for available agent updates' },
  WebHttpEnabled: { label: 'HTTP enabled', kind: 'boolean', group: 'Web' },
  WebHttpPort: { label: 'HTTP port', kind: 'port', group: 'Web' },
  WebHttpsEnabled: { label: 'HTTPS enabled', kind: 'boolean', group: 'Web' },
  WebHttpsPort: { label: 'HTTPS port', kind: 'port', group: 'Web' },
  WebHttpsCert: { label: 'HTTPS certificate (PEM)', kind: 'pem', group: 'Web' },
  TCPPort: { label: 'Tunnel port', kind: 'port', group: 'Tunnel' },
  TLSCertificatePath: { label: 'Tunnel certificate file', kind: 'text', group: 'Tunnel', help: 'Empty uses the generated pair' },
  TLSPrivateKeyPath: { label: 'Tunnel private key file', kind: 'text', group: 'Tunnel' },
  CommandTimeoutSec: { label: 'Command time-out (s)', kind: 'seconds', group: 'Agents', help: 'How long a command waits for the agent' },
  RemoteTunnelWaitSec: { label: 'Remote tunnel wait (s)', kind: 'seconds', group: 'Agents', help: 'How long a viewer waits for the agent’s tunnel' },
  StorageDriver: { label: 'Storage driver', kind: 'text', group: 'Storage' },
  StorageConfig: { label: 'Storage settings (JSON)', kind: 'json', group: 'Storage' },
};

// The fields of a configuration reply in its own order; unknown keys get a
// field by their value's type so that a newer server still shows them.
export function configFields(config: ServerConfig): ConfigField[] {
  const fields: ConfigField[] = [];
  for (const [key, value] of Object.entries(config)) {
    if (HIDDEN_CONFIG_KEYS.includes(key)) continue;
    const known = KNOWN[key];
    if (known) {
      fields.push({ key, ...known });
      continue;
    }
    const kind: ConfigField['kind'] =
      typeof value === 'boolean' ? 'boolean' : typeof value === 'number' ? 'number' : typeof value === 'string' ? 'text' : 'json';
    fields.push({ key, label: key, kind, group: 'General' });
  }
  // Keys that the server leaves out when empty can still be set.
  for (const key of ['WebHttpsCert', 'TLSCertificatePath', 'TLSPrivateKeyPath']) {
    if (!(key in config)) fields.push({ key, ...KNOWN[key] });
  }
  return fields;
}

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

// Only the keys whose value changed are sent; the server keeps the rest.
export function configChanges(original: ServerConfig, edited: ServerConfig): ServerConfig {
  const out: ServerConfig = {};
  for (const [key, value] of Object.entries(edited)) {
    if (HIDDEN_CONFIG_KEYS.includes(key)) continue;
    const before = original[key] ?? (typeof value === 'string' ? '' : undefined);
    if (!same(before, value)) out[key] = value;
  }
  return out;
}

export function restartEffects(changes: ServerConfig): RestartEffect[] {
  const set = new Set<RestartEffect>();
  for (const key of Object.keys(changes)) {
    const effect = RESTART_KEYS[key];
    if (effect) set.add(effect);
  }
  return [...set];
}

export function validateConfig(values: ServerConfig): Record<string, string> {
  const errors: Record<string, string> = {};
  for (const field of configFields(values)) {
    const v = values[field.key];
    if (field.kind === 'port') {
      if (typeof v !== 'number' || !Number.isInteger(v) || v < 0 || v > 65535) errors[field.key] = 'A port is a whole number from 1 to 65535 (0 means not set)';
    } else if (field.kind === 'seconds') {
      if (typeof v !== 'number' || !Number.isInteger(v) || v < 1 || v > 86400) errors[field.key] = 'Enter whole seconds from 1 to 86400';
    } else if (field.kind === 'level') {
      if (typeof v !== 'string' || !LOG_LEVELS.includes(v)) errors[field.key] = 'Choose a log level';
    } else if (field.kind === 'url') {
      if (typeof v === 'string' && v !== '' && !/^https?:\/\/[^\s/]+/i.test(v)) errors[field.key] = 'Enter an http:// or https:// address';
    } else if (field.kind === 'pem') {
      if (typeof v === 'string' && v.trim() !== '' && !v.includes('-----BEGIN CERTIFICATE-----')) errors[field.key] = 'Paste a PEM certificate (-----BEGIN CERTIFICATE-----)';
    }
  }
  if (values.WebHttpEnabled === false && values.WebHttpsEnabled === false) {
    errors.WebHttpEnabled = 'HTTP and HTTPS cannot both be disabled';
    errors.WebHttpsEnabled = 'HTTP and HTTPS cannot both be disabled';
  }
  if (values.WebHttpEnabled !== false && values.WebHttpPort === 0) errors.WebHttpPort = 'Set a port for the enabled HTTP listener';
  if (values.WebHttpsEnabled !== false && values.WebHttpsPort === 0) errors.WebHttpsPort = 'Set a port for the enabled HTTPS listener';
  return errors;
}
