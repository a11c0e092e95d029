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

interface PagedState {
  page: number;
  count: number;
  // The server's page of the current reply, when there is one.
  reply?: { Page: number; Total: number };
  setPage: (page: number) => void;
  setCount: (count: number) => void;
  setOrder: (order: string) => void;
}

// Pagination and change handling of a table paged and sorted by the server:
// a new page size starts again at page 1.
export function serverPaging<T>({ page, count, reply, setPage, setCount, setOrder }: PagedState) {
  return {
    pagination: {
      current: reply?.Page ?? page,
      pageSize: count,
      total: reply?.Total ?? 0,
      showSizeChanger: true,
      pageSizeOptions: PAGE_SIZES,
      showTotal: (total: number, [from, to]: [number, number]) => `${from}–${to} of ${total}`,
    },
    onChange: (
      pagination: { current?: number; pageSize?: number },
      _filters: unknown,
      sorter: SorterResult<T> | SorterResult<T>[],
    ) => {
      setOrder(orderFromSorter(sorter));
      if (pagination.pageSize && pagination.pageSize !== count) {
        setCount(pagination.pageSize);
        setPage(1);
      } else if (pagination.current) {
        setPage(pagination.current);
      }
    },
  };
}
