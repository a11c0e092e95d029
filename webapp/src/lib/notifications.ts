import type { NotificationRecord } from '../api/types';

export const NOTIFICATION_TYPES: Record<number, string> = { 1: 'Help request', 2: 'Alert' };

export const LEVELS: Record<number, { label: string; color: string }> = {
  0: { label: 'Low', color: 'default' },
  1: { label: 'Normal', color: 'blue' },
  2: { label: 'High', color: 'red' },
};

export function levelOf(level: number): { label: string; color: string } {
  return LEVELS[level] ?? { label: `Level ${level}`, color: 'purple' };
}

// Open notifications first by severity, then newest first.
export function openNotifications(list: NotificationRecord[] | null | undefined): NotificationRecord[] {
  return (list ?? [])
    .filter((n) => !n.Done)
    .sort((a, b) => {
      const la = a.Level in LEVELS ? a.Level : -1;
      const lb = b.Level in LEVELS ? b.Level : -1;
      return lb - la || b.Id - a.Id;
    });
}
