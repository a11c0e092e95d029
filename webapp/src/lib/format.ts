import dayjs from 'dayjs';
import relativeTime from 'dayjs/plugin/relativeTime';

dayjs.extend(relativeTime);

// Times that the server never set (Go's zero time or empty) show as a dash.
export function isSetTime(value?: string | null): value is string {
  return !!value && !value.startsWith('0001-01-01');
}

export function formatDateTime(value?: string | null): string {
  if (!isSetTime(value)) return '—';
  const d = dayjs(value);
  return d.isValid() ? d.format('YYYY-MM-DD HH:mm:ss') : value;
}

export function formatRelative(value?: string | null): string {
  if (!isSetTime(value)) return '—';
  const d = dayjs(value);
  return d.isValid() ? d.fromNow() : value;
}

export function clampPercent(value: number | undefined | null): number {
  if (value === undefined || value === null || !Number.isFinite(value)) return 0;
  return Math.max(0, Math.min(100, Math.round(value)));
}
