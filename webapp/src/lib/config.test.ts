// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { configChanges, configFields, restartEffects, validateConfig } from './config';

const reply = {
  Backup: false,
  WebHttpEnabled: true,
  WebHttpPort: 1011,
  WebHttpsEnabled: true,
  WebHttpsPort: 1013,
  SupportServerUrl: 'https://support.example',
  TCPPort: 1012,
  TypeLog: 'debug',
  NameHeaderRemoteIp: 'X-Remote-IP',
  StorageDriver: 'sqlite',
  StorageConfig: { File: 'db.sqlite3' },
  CommandTimeoutSec: 5,
  RemoteTunnelWaitSec: 60,
};

describe('configuration form', () => {
  it('never offers or sends the secret keys', () => {
    const withSecrets = { ...reply, Key: 'k', WebHttpsKey: 'pem', InitialAdminPassword: 'x', RemoteViewerPassword: 'y' };
    expect(configFields(withSecrets).map((f) => f.key)).not.toEqual(expect.arrayContaining(['Key']));
    const changes = configChanges(reply, { ...withSecrets, Key: 'other', TypeLog: 'info' });
    expect(changes).toEqual({ TypeLog: 'info' });
  });

  it('offers the optional keys that the server leaves out when empty', () => {
    const keys = configFields(reply).map((f) => f.key);
    expect(keys).toEqual(expect.arrayContaining(['WebHttpsCert', 'TLSCertificatePath', 'TLSPrivateKeyPath']));
    expect(configChanges(reply, { ...reply, TLSCertificatePath: '' })).toEqual({});
  });

  it('sends only changed keys, comparing nested values by content', () => {
    expect(configChanges(reply, { ...reply, StorageConfig: { File: 'db.sqlite3' } })).toEqual({});
    expect(configChanges(reply, { ...reply, StorageConfig: { File: 'b.db' }, WebHttpPort: 8081 })).toEqual({ StorageConfig: { File: 'b.db' }, WebHttpPort: 8081 });
  });

  it('names what a change restarts', () => {
    expect(restartEffects({ WebHttpPort: 1 })).toEqual(['web']);
    expect(restartEffects({ TCPPort: 2, TypeLog: 'info' })).toEqual(['tunnel']);
    expect(restartEffects({ TypeLog: 'info' })).toEqual([]);
  });

  it('refuses to switch off both web listeners', () => {
    const errors = validateConfig({ ...reply, WebHttpEnabled: false, WebHttpsEnabled: false });
    expect(Object.keys(errors).sort()).toEqual(['WebHttpEnabled', 'WebHttpsEnabled']);
    expect(validateConfig({ ...reply, WebHttpEnabled: false })).toEqual({});
  });

  it.each([
    [{ WebHttpPort: 70000 }, 'WebHttpPort'],
    [{ TCPPort: 1.5 }, 'TCPPort'],
    [{ WebHttpsPort: 0 }, 'WebHttpsPort'],
    [{ CommandTimeoutSec: 0 }, 'CommandTimeoutSec'],
    [{ TypeLog: 'loud' }, 'TypeLog'],
    [{ SupportServerUrl: 'support.example' }, 'SupportServerUrl'],
    [{ WebHttpsCert: 'not a pem' }, 'WebHttpsCert'],
  ])('flags %j', (change, key) => {
    expect(Object.keys(validateConfig({ ...reply, ...change }))).toEqual([key]);
  });

  it('accepts a port of 0 for a disabled listener', () => {
    expect(validateConfig({ ...reply, WebHttpsEnabled: false, WebHttpsPort: 0 })).toEqual({});
  });
});
