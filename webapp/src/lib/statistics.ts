import type { Statistic } from '../api/types';
import type { SeriesPoint } from '../components/charts';
import { clampPercent } from './format';

// Status samples (type 1) as chart points in time order; the server lists
// them newest first.
export function toSeries(list: Statistic[] | null | undefined): SeriesPoint[] {
  return (list ?? [])
    .filter((s) => s.Type === 1 && s.Details && typeof s.Details === 'object')
    .map((s) => ({
      time: Date.parse(s.CreatedDate),
      cpu: clampPercent(Number(s.Details?.CPU)),
      mem: clampPercent(Number(s.Details?.Mem)),
    }))
    .filter((p) => Number.isFinite(p.time))
    .sort((a, b) => a.time - b.time);
}

// The server reads the range as RFC 3339 with a zone offset.
export function rangeParam(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}
