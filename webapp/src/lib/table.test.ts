// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { serverPaging } from './table';

function paged(count = 20) {
  const calls: string[] = [];
  const paging = serverPaging<{ Name: string }>({
    page: 3,
    count,
    reply: { Page: 2, Total: 45 },
    setPage: (p) => calls.push(`page ${p}`),
    setCount: (c) => calls.push(`count ${c}`),
    setOrder: (o) => calls.push(`order ${o}`),
  });
  return { paging, calls };
}

describe('server-paged tables', () => {
  it('shows the page of the reply and its total', () => {
    const { paging } = paged();
    expect(paging.pagination).toMatchObject({ current: 2, pageSize: 20, total: 45 });
    expect(paging.pagination.showTotal(45, [21, 40])).toBe('21–40 of 45');
  });

  it.each([
    ['a new page size starts at page 1', { current: 3, pageSize: 50 }, ['order Name', 'count 50', 'page 1']],
    ['the same size moves to the chosen page', { current: 3, pageSize: 20 }, ['order Name', 'page 3']],
  ])('%s', (_name, pagination, expected) => {
    const { paging, calls } = paged();
    paging.onChange(pagination, {}, { columnKey: 'Name', order: 'ascend' });
    expect(calls).toEqual(expected);
  });

  it('a descending sort is sent with "!"', () => {
    const { paging, calls } = paged();
    paging.onChange({ current: 2, pageSize: 20 }, {}, { columnKey: 'Name', order: 'descend' });
    expect(calls[0]).toBe('order !Name');
  });
});
