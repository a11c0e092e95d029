import { ClearOutlined, DeleteOutlined, EditOutlined, PlusOutlined, ReloadOutlined, SearchOutlined, TeamOutlined } from '@ant-design/icons';
import { Alert, App, Badge, Button, Card, Input, Modal, Popconfirm, Space, Table, Tabs, Tag, Tooltip, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Agent, Connection } from '../../api/types';
import { useFlags } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { PageHeader } from '../../components/PageHeader';
import { useDebounced } from '../../hooks/useDebounced';
import { useRemote } from '../../hooks/useRemote';
import { formatDateTime, formatRelative } from '../../lib/format';
import { serverPaging, sortOrderFor } from '../../lib/table';
import { ConnectionForm } from './ConnectionForm';

export const CONNECTIONS_REFRESH_MS = 15_000;

function ConnectionAgents({ connection, onClose }: { connection: Connection | null; onClose: () => void }) {
  const state = useRemote(() => (connection ? endpoints.connectionAgents(connection.Id) : Promise.resolve(null)), [connection?.Id], { enabled: connection !== null });
  return (
    <Modal open={connection !== null} title={`Agents using ${connection?.Name ?? ''}`} onCancel={onClose} footer={null} width={640} destroyOnHidden>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} />}
      <Table<Agent>
        rowKey={(a, i) => `${a.Id}-${i}`}
        size="small"
        loading={state.loading}
        dataSource={state.data ?? []}
        pagination={false}
        locale={{ emptyText: 'No agent uses this connection' }}
        columns={[
          { title: 'State', dataIndex: 'Online', width: 90, render: (o: boolean) => <Badge status={o ? 'success' : 'default'} text={o ? 'Online' : 'Offline'} /> },
          { title: 'Name', dataIndex: 'Name' },
          { title: 'Id', dataIndex: 'Id', width: 90 },
          { title: 'Group', dataIndex: 'Group', render: (g?: string) => (g ? g.split('|').join(' › ') : '—') },
        ]}
      />
    </Modal>
  );
}

function useConnectionColumns(
  order: string,
  actions: (c: Connection) => React.ReactNode,
): ColumnsType<Connection> {
  return [
    {
      title: 'Name',
      key: 'name',
      dataIndex: 'Name',
      sorter: true,
      sortOrder: sortOrderFor(order, 'name'),
      render: (n: string, c) => (
        <Space direction="vertical" size={0}>
          <Space size={6}>
            <Typography.Text strong>{n}</Typography.Text>
            {c.Custom && <Tag color="purple">reported by agent</Tag>}
          </Space>
          {c.Note && <Typography.Text type="secondary" style={{ fontSize: 12 }} ellipsis>{c.Note}</Typography.Text>}
        </Space>
      ),
    },
    { title: 'Type', key: 'type', dataIndex: 'Type', width: 100, sorter: true, sortOrder: sortOrderFor(order, 'type'), render: (t: string) => <Tag>{t}</Tag> },
    { title: 'Address', key: 'address', dataIndex: 'Address', sorter: true, sortOrder: sortOrderFor(order, 'address'), ellipsis: true, render: (a: string) => <span className="tx-mono">{a || '—'}</span> },
    { title: 'Enabled', key: 'enabled', dataIndex: 'Enabled', width: 90, render: (e: boolean) => (e ? <Badge status="success" text="Yes" /> : <Badge status="default" text="No" />) },
    {
      title: 'Credentials',
      key: 'credentials',
      width: 150,
      render: (_, c) => (c.AccountSaved ? <Tooltip title="Password stored on the server; shown as ***">{c.AccountUsername || 'saved'} · ***</Tooltip> : <Typography.Text type="secondary">not saved</Typography.Text>),
    },
    {
      title: 'Updated',
      key: 'updateddate',
      dataIndex: 'UpdatedDate',
      width: 130,
      sorter: true,
      sortOrder: sortOrderFor(order, 'updateddate'),
      render: (d: string) => <Tooltip title={formatDateTime(d)}>{formatRelative(d)}</Tooltip>,
    },
    { title: '', key: 'actions', width: 132, align: 'right', render: (_, c) => actions(c) },
  ];
}

function AllConnections() {
  const { message } = App.useApp();
  const flags = useFlags();
  const [page, setPage] = useState(1);
  const [count, setCount] = useState(20);
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText.trim());
  const [order, setOrder] = useState('');
  const [editing, setEditing] = useState<Connection | null>(null);
  const [creating, setCreating] = useState(false);
  const [agentsOf, setAgentsOf] = useState<Connection | null>(null);
  useEffect(() => setPage(1), [search]);

  const list = useRemote(() => endpoints.connections({ page, count, search, order }), [page, count, search, order], { interval: CONNECTIONS_REFRESH_MS });

  const remove = async (c: Connection) => {
    try {
      await endpoints.deleteConnection(c.Id);
      message.success(`Connection ${c.Name} deleted`);
      void list.reload();
    } catch (err) {
      message.error(describeError(err));
    }
  };

  const columns = useConnectionColumns(order, (c) => (
    <Space size={4}>
      <Tooltip title="Agents using it">
        <Button size="small" icon={<TeamOutlined />} aria-label={`Agents using ${c.Name}`} onClick={() => setAgentsOf(c)} />
      </Tooltip>
      {flags.manageConnections && (
        <>
          <Tooltip title="Edit">
            <Button size="small" icon={<EditOutlined />} aria-label={`Edit ${c.Name}`} onClick={() => setEditing(c)} />
          </Tooltip>
          <Popconfirm title={`Delete ${c.Name}?`} description="A connection still linked to an agent cannot be deleted." okText="Delete" okButtonProps={{ danger: true }} onConfirm={() => remove(c)}>
            <Button size="small" danger icon={<DeleteOutlined />} aria-label={`Delete ${c.Name}`} />
          </Popconfirm>
        </>
      )}
    </Space>
  ));

  const data = list.data;
  const paging = serverPaging<Connection>({ page, count, reply: data, setPage, setCount, setOrder });
  return (
    <>
      <div className="tx-table-toolbar">
        <Input allowClear prefix={<SearchOutlined />} placeholder="Search by name, address, note or id" aria-label="Search connections" value={searchText} onChange={(e) => setSearchText(e.target.value)} style={{ maxWidth: 340 }} />
        <Space>
          <Button icon={<ReloadOutlined spin={list.refreshing && !list.loading} />} onClick={() => void list.reload()}>
            Refresh
          </Button>
          {flags.manageConnections && (
            <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
              New connection
            </Button>
          )}
        </Space>
      </div>
      {list.error !== undefined && <ErrorState error={list.error} onRetry={list.reload} compact={data !== undefined} />}
      <Table<Connection>
        rowKey="Id"
        size="middle"
        columns={columns}
        dataSource={data?.Data ?? []}
        loading={list.loading}
        locale={{ emptyText: search ? 'No connection matches the search' : 'No connections yet' }}
        scroll={{ x: 900 }}
        {...paging}
      />
      <ConnectionForm
        open={creating || editing !== null}
        connection={editing}
        onClose={() => {
          setCreating(false);
          setEditing(null);
        }}
        onSaved={() => {
          setCreating(false);
          setEditing(null);
          void list.reload();
        }}
      />
      <ConnectionAgents connection={agentsOf} onClose={() => setAgentsOf(null)} />
    </>
  );
}

function Unassigned() {
  const { message } = App.useApp();
  const flags = useFlags();
  const list = useRemote(() => endpoints.unassignedConnections(), [], { interval: CONNECTIONS_REFRESH_MS });
  const [busy, setBusy] = useState(false);
  const items = list.data ?? [];
  const columns = useConnectionColumns('', () => null).filter((c) => c.key !== 'actions').map((c) => ({ ...c, sorter: false, sortOrder: undefined }));

  const clean = async () => {
    setBusy(true);
    try {
      await endpoints.deleteUnassignedConnections();
      message.success('Unassigned connections deleted');
      await list.reload();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="tx-table-toolbar">
        <Typography.Text type="secondary">Connections that no agent lists (group lists are not considered).</Typography.Text>
        {flags.manageConnections && (
          <Popconfirm
            title={`Delete ${items.length} unassigned connection${items.length === 1 ? '' : 's'}?`}
            description="Groups that still list them keep a stale entry, which is ignored."
            okText="Delete all"
            okButtonProps={{ danger: true }}
            onConfirm={clean}
            disabled={items.length === 0}
          >
            <Button danger icon={<ClearOutlined />} loading={busy} disabled={items.length === 0}>
              Clean up
            </Button>
          </Popconfirm>
        )}
      </div>
      {list.error !== undefined && <ErrorState error={list.error} onRetry={list.reload} compact={list.data !== undefined} />}
      <Table<Connection> rowKey="Id" size="middle" columns={columns} dataSource={items} loading={list.loading} pagination={{ pageSize: 20, hideOnSinglePage: true }} locale={{ emptyText: 'Every connection is linked to an agent' }} />
    </>
  );
}

export default function ConnectionsPage() {
  const flags = useFlags();
  return (
    <div className="tx-page">
      <PageHeader title="Connections" subtitle="Remote connection definitions that agents offer to their users" />
      {!flags.manageConnections && flags.exact && <Alert type="info" showIcon style={{ marginBottom: 16 }} message="Your role can view connections but not change them." />}
      <Card styles={{ body: { paddingTop: 4 } }}>
        <Tabs
          items={[
            { key: 'all', label: 'All connections', children: <AllConnections /> },
            { key: 'unassigned', label: 'Unassigned', children: <Unassigned /> },
          ]}
        />
      </Card>
    </div>
  );
}
