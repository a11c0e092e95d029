// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { NotificationRecord, Statistic } from '../api/types';
import { filterLog, parseLog } from './logs';
import { openNotifications } from './notifications';
import { rangeParam, toSeries } from './statistics';
import { readOffers } from './updates';

describe('log viewer', () => {
  const text = [
    'time=1 level=info msg="start"',
    'time=2 level=debug msg="x"',
    'time=3 level=error msg="save event: disk full"',
    'time=4 level=warning msg="agent 5 is offline"',
    'time=5 level=info msg="config is changed"',
    '',
  ].join('\n');

  it('keeps lines at the chosen level or more severe', () => {
    const lines = parseLog(text);
    expect(lines).toHaveLength(5);
    expect(filterLog(lines, { level: 'warning', search: '', limit: 100 }).map((l) => l.n)).toEqual([3, 4]);
    expect(filterLog(lines, { level: 'all', search: '', limit: 100 })).toHaveLength(5);
  });

  it('searches case-insensitively and keeps the last lines within the limit', () => {
    const lines = parseLog(text);
    expect(filterLog(lines, { level: 'all', search: 'AGENT', limit: 100 }).map((l) => l.n)).toEqual([4]);
    expect(filterLog(lines, { level: 'all', search: '', limit: 2 }).map((l) => l.n)).toEqual([4, 5]);
  });
});

describe('statistics', () => {
  const stat = (Id: number, CreatedDate: string, CPU: number, Mem: number, Type = 1): Statistic => ({ Id, AgentId: 1, Type, CreatedDate, Details: { CPU, Mem } });

  it('puts samples in time order (the server sends newest first) and clamps figures', () => {
    const points = toSeries([stat(3, '2024-06-01T10:02:00Z', 150, 20), stat(2, '2024-06-01T10:01:00Z', 10, -5), stat(1, '2024-06-01T10:00:00Z', 5, 5, 2)]);
    expect(points.map((p) => [p.cpu, p.mem])).toEqual([[10, 0], [100, 20]]);
  });

  it('writes range ends as RFC 3339 without milliseconds', () => {
    expect(rangeParam(new Date('2024-06-01T10:00:00.123Z'))).toBe('2024-06-01T10:00:00Z');
  });
});

describe('notifications', () => {
  const n = (Id: number, Level: number, Done = false) => ({ Id, Level, Done, AgentId: 1, Type: 1, Message: '', CreatedDate: '' }) as NotificationRecord;
  it('lists open ones, most severe first, then newest', () => {
    expect(openNotifications([n(1, 0), n(2, 2, true), n(3, 2), n(4, 0), n(5, 7)]).map((x) => x.Id)).toEqual([3, 4, 1, 5]);
    expect(openNotifications(null)).toEqual([]);
  });
});

describe('update offers', () => {
  it('reads the version from the first field that holds one and drops duplicates and junk', () => {
    const offers = readOffers([{ Version: '1.2.0', Notes: 'fixes' }, { version: '1.3.0' }, { Version: '1.2.0' }, { nothing: true }, null as never, { Name: 2 }]);
    expect(offers.map((o) => o.version)).toEqual(['1.2.0', '1.3.0', '2']);
    expect(offers[0].detail).toBe('fixes');
  });
});
