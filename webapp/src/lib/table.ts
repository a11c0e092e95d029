import type { SorterResult } from 'antd/es/table/interface';

// The server sorts by one or more keys separated by commas; "!" in front
// sorts descending.
export function orderFromSorter<T>(sorter: SorterResult<T> | SorterResult<T>[], fallback = ''): string {
  const first = Array.isArray(sorter) ? sorter[0] : sorter;
  if (!first || !first.order || first.columnKey === undefined) return fallback;
  const key = String(first.columnKey);
  return first.order === 'descend' ? `!${key}` : key;
}

export function sortOrderFor(order: string, key: string): 'ascend' | 'descend' | null {
  if (order === key) return 'ascend';
  if (order === `!${key}`) return 'descend';
  return null;
}

export const PAGE_SIZES = ['10', '20', '50', '100'];
