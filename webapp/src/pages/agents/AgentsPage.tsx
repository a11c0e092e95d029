import { ReloadOutlined, SearchOutlined } from '@ant-design/icons';
import { Badge, Button, Card, Input, Progress, Space, Table, Tag, Tooltip, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { useEffect, useMemo, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { endpoints } from '../../api/endpoints';
import type { Agent } from '../../api/types';
import { ErrorState } from '../../components/ErrorState';
import { PageHeader } from '../../components/PageHeader';
import { useDebounced } from '../../hooks/useDebounced';
import { useRemote } from '../../hooks/useRemote';
import { clampPercent, formatDateTime, formatRelative } from '../../lib/format';
import { allGroupPaths, toGroupNodes } from '../../lib/groups';
import { serverPaging, sortOrderFor } from '../../lib/table';
import { AgentDrawer } from './AgentDrawer';
import { GroupTreePanel } from './GroupTreePanel';

// Online state and load change every few seconds; the tree changes rarely.
export const AGENTS_REFRESH_MS = 4_000;
export const TREE_REFRESH_MS = 15_000;

function Load({ value, label }: { value: number; label: string }) {
  const v = clampPercent(value);
  return (
    <Tooltip title={`${label} ${v}%`}>
      <Progress
        percent={v}
        size={[64, 6]}
        showInfo={false}
        strokeColor={v >= 90 ? '#dc2626' : v >= 70 ? '#d97706' : '#2f5bea'}
        aria-label={`${label} ${v}%`}
      />
    </Tooltip>
  );
}

export default function AgentsPage() {
  const [params, setParams] = useSearchParams();
  const [page, setPage] = useState(1);
  const [count, setCount] = useState(20);
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText.trim(), 300);
  const [order, setOrder] = useState('');
  const [group, setGroup] = useState<string | null>(null);
  const [selected, setSelected] = useState<Agent | null>(null);
  const deepLinkId = Number(params.get('agent') ?? '') || null;

  useEffect(() => setPage(1), [search, group]);

  const list = useRemote(
    () => endpoints.agents({ page, count, search, order, group: group ?? undefined }),
    [page, count, search, order, group],
    { interval: AGENTS_REFRESH_MS },
  );
  const tree = useRemote(() => endpoints.groupedAgents(), [], { interval: TREE_REFRESH_MS });
  const nodes = useMemo(() => toGroupNodes(tree.data), [tree.data]);
  const groupPaths = useMemo(() => allGroupPaths(nodes), [nodes]);

  // A link from elsewhere (a notification) names an agent by id.
  useEffect(() => {
    if (!deepLinkId) return;
    let cancelled = false;
    endpoints
      .agents({ search: String(deepLinkId), count: 100 })
      .then((res) => {
        const found = (res.Data ?? []).find((a) => a.Id === deepLinkId);
        if (!cancelled && found) setSelected(found);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [deepLinkId]);

  // Keep the open drawer's agent in step with the refreshed list.
  useEffect(() => {
    if (!selected) return;
    const fresh = list.data?.Data?.find((a) => a.Id === selected.Id);
    if (fresh && fresh !== selected && JSON.stringify(fresh) !== JSON.stringify(selected)) setSelected(fresh);
  }, [list.data, selected]);

  const closeDrawer = () => {
    setSelected(null);
    if (params.has('agent')) {
      params.delete('agent');
      setParams(params, { replace: true });
    }
  };

  const refreshAll = () => {
    void list.reload();
    void tree.reload();
  };

  const columns: ColumnsType<Agent> = [
    {
      title: 'State',
      key: 'online',
      dataIndex: 'Online',
      width: 92,
      fixed: 'left',
      sorter: true,
      sortOrder: sortOrderFor(order, 'online'),
      render: (online: boolean) =>
        online ? <Badge status="success" text="Online" /> : <Badge status="default" text="Offline" />,
    },
    {
      title: 'Name',
      key: 'name',
      dataIndex: 'Name',
      sorter: true,
      sortOrder: sortOrderFor(order, 'name'),
      width: 180,
      fixed: 'left',
      ellipsis: true,
      render: (name: string, a) => (
        <Space direction="vertical" size={0}>
          <Typography.Link
            href={`/agents?agent=${a.Id}`}
            onClick={(e) => {
              // A plain click opens the drawer here; a middle click or
              // Ctrl+click opens the agent in a new tab through the link.
              if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey) return;
              e.preventDefault();
              setSelected(a);
            }}
          >
            {name || a.Serial}
          </Typography.Link>
          {a.Note && (
            <Typography.Text type="secondary" style={{ fontSize: 12 }} ellipsis>
              {a.Note}
            </Typography.Text>
          )}
        </Space>
      ),
    },
    { title: 'Serial', key: 'serial', dataIndex: 'Serial', width: 130, sorter: true, sortOrder: sortOrderFor(order, 'serial'), ellipsis: true, render: (s: string) => <span className="tx-mono">{s}</span> },
    { title: 'Id', key: 'id', dataIndex: 'Id', width: 90, sorter: true, sortOrder: sortOrderFor(order, 'id') },
    {
      title: 'System / version',
      key: 'system',
      width: 140,
      ellipsis: true,
      render: (_, a) => (
        <Space direction="vertical" size={0}>
          <Tooltip title={a.Stats?.Raw}>{a.Stats?.System || '—'}</Tooltip>
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            {a.Version ? `v${a.Version}` : 'version unknown'}
          </Typography.Text>
        </Space>
      ),
    },
    {
      title: 'CPU / Memory',
      key: 'load',
      width: 96,
      render: (_, a) =>
        a.Online ? (
          <Space direction="vertical" size={2}>
            <Load value={a.Stats?.CPU ?? 0} label="CPU" />
            <Load value={a.Stats?.Mem ?? 0} label="Memory" />
          </Space>
        ) : (
          <Typography.Text type="secondary">—</Typography.Text>
        ),
    },
    {
      title: 'Group',
      key: 'group',
      dataIndex: 'Group',
      width: 150,
      ellipsis: true,
      render: (g?: string) => (g && g !== 'unassigned' ? <Tag>{g.split('|').join(' › ')}</Tag> : <Typography.Text type="secondary">Unassigned</Typography.Text>),
    },
    {
      title: 'Updated',
      key: 'updateddate',
      dataIndex: 'UpdatedDate',
      width: 110,
      sorter: true,
      sortOrder: sortOrderFor(order, 'updateddate'),
      render: (d: string) => <Tooltip title={formatDateTime(d)}>{formatRelative(d)}</Tooltip>,
    },
  ];

  const data = list.data;
  const paging = serverPaging<Agent>({ page, count, reply: data, setPage, setCount, setOrder });
  return (
    <div className="tx-page">
      <PageHeader
        title="Agents"
        subtitle={data ? `${data.Total} agent${data.Total === 1 ? '' : 's'}${group !== null ? ` in ${group.split('|').join(' › ')}` : ''}` : 'Loading…'}
        extra={
          <Button icon={<ReloadOutlined spin={list.refreshing && !list.loading} />} onClick={refreshAll}>
            Refresh
          </Button>
        }
      />
      <div className="tx-split">
        <GroupTreePanel
          nodes={nodes}
          loading={tree.loading}
          error={tree.error}
          onRetry={tree.reload}
          selected={group}
          onSelect={setGroup}
        />
        <Card styles={{ body: { paddingTop: 16 } }}>
          <div className="tx-table-toolbar">
            <Input
              allowClear
              prefix={<SearchOutlined />}
              placeholder="Search by name, serial or id"
              aria-label="Search agents"
              value={searchText}
              onChange={(e) => setSearchText(e.target.value)}
              style={{ maxWidth: 340 }}
            />
            {group !== null && (
              <Tag closable onClose={() => setGroup(null)} color="blue">
                Group: {group.split('|').join(' › ')} (this level only)
              </Tag>
            )}
          </div>
          {list.error !== undefined && <ErrorState error={list.error} onRetry={list.reload} compact={data !== undefined} />}
          <Table<Agent>
            rowKey="Id"
            size="small"
            columns={columns}
            dataSource={data?.Data ?? []}
            loading={list.loading}
            rowClassName={(a) => (a.Online ? '' : 'tx-row-offline')}
            onRow={(a) => ({ onDoubleClick: () => setSelected(a) })}
            locale={{ emptyText: search ? 'No agent matches the search' : 'No agents have registered in this account yet' }}
            scroll={{ x: 980 }}
            {...paging}
          />
        </Card>
      </div>
      <AgentDrawer
        agent={selected}
        groupPaths={groupPaths}
        onClose={closeDrawer}
        onChanged={(updated) => {
          if (updated) setSelected(updated);
          refreshAll();
        }}
        onDeleted={() => {
          closeDrawer();
          refreshAll();
        }}
      />
    </div>
  );
}
