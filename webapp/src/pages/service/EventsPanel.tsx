import { ReloadOutlined, SearchOutlined } from '@ant-design/icons';
import { Button, Input, Select, Space, Table, Tag, Tooltip } from 'antd';
import { useMemo, useState } from 'react';
import { endpoints } from '../../api/endpoints';
import type { EventRecord } from '../../api/types';
import { ErrorState } from '../../components/ErrorState';
import { useRemote } from '../../hooks/useRemote';
import { formatDateTime, formatRelative } from '../../lib/format';

export const EVENT_TYPES: Record<number, { label: string; color: string }> = {
  1: { label: 'Agent', color: 'cyan' },
  2: { label: 'Operator', color: 'geekblue' },
  3: { label: 'System', color: 'purple' },
};

export function EventsPanel() {
  const [count, setCount] = useState(100);
  const [search, setSearch] = useState('');
  const state = useRemote(() => endpoints.events(count), [count], { interval: 15_000 });
  const rows = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return (state.data ?? []).filter((e) => !needle || e.Message.toLowerCase().includes(needle) || e.Source.toLowerCase().includes(needle));
  }, [state.data, search]);

  return (
    <>
      <div className="tx-table-toolbar">
        <Space wrap>
          <Select aria-label="Number of events" value={count} onChange={setCount} style={{ width: 160 }} options={[50, 100, 500, 1000].map((n) => ({ value: n, label: `Last ${n} events` }))} />
          <Input allowClear prefix={<SearchOutlined />} placeholder="Filter by message or source" aria-label="Filter events" value={search} onChange={(e) => setSearch(e.target.value)} style={{ width: 280 }} />
        </Space>
        <Button icon={<ReloadOutlined spin={state.refreshing && !state.loading} />} onClick={() => void state.reload()}>
          Refresh
        </Button>
      </div>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} compact={state.data !== undefined} />}
      <Table<EventRecord>
        rowKey="Id"
        size="small"
        loading={state.loading}
        dataSource={rows}
        pagination={{ pageSize: 50, showSizeChanger: false, hideOnSinglePage: true, showTotal: (t) => `${t} events` }}
        locale={{ emptyText: search ? 'No event matches the filter' : 'No events recorded for this account' }}
        columns={[
          { title: 'Time', dataIndex: 'CreatedDate', width: 170, render: (d: string) => <Tooltip title={formatRelative(d)}>{formatDateTime(d)}</Tooltip> },
          { title: 'Type', dataIndex: 'Type', width: 100, render: (t: number) => <Tag color={EVENT_TYPES[t]?.color}>{EVENT_TYPES[t]?.label ?? 'Other'}</Tag> },
          { title: 'Source', dataIndex: 'Source', width: 160, ellipsis: true },
          { title: 'Message', dataIndex: 'Message' },
        ]}
      />
    </>
  );
}
