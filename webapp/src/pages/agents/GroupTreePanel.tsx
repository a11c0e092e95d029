import { ApiOutlined, ApartmentOutlined, MoreOutlined, SettingOutlined } from '@ant-design/icons';
import { Button, Card, Dropdown, Empty, Skeleton, Space, Tree, Typography } from 'antd';
import type { DataNode } from 'antd/es/tree';
import { useMemo, useState } from 'react';
import { ErrorState } from '../../components/ErrorState';
import { segmentLabel, type GroupNode } from '../../lib/groups';
import { GroupConnectionsModal, GroupSettingsModal } from './GroupModals';

const ALL = '\u0000all';

export interface GroupTreePanelProps {
  nodes: GroupNode[];
  loading: boolean;
  error: unknown;
  onRetry: () => void;
  selected: string | null;
  onSelect: (group: string | null) => void;
}

export function GroupTreePanel({ nodes, loading, error, onRetry, selected, onSelect }: GroupTreePanelProps) {
  const [settingsFor, setSettingsFor] = useState<string | null>(null);
  const [connectionsFor, setConnectionsFor] = useState<string | null>(null);
  const total = nodes.reduce((s, n) => s + n.total, 0);

  const treeData = useMemo(() => {
    const toData = (list: GroupNode[]): DataNode[] =>
      list.map((n) => ({
        key: n.key,
        title: (
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, width: '100%' }}>
            <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }} title={n.path}>
              {segmentLabel(n.name)}
            </span>
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {n.online}/{n.total}
            </Typography.Text>
            <Dropdown
              trigger={['click']}
              menu={{
                items: [
                  { key: 's', icon: <SettingOutlined />, label: 'Group settings', onClick: (e) => { e.domEvent.stopPropagation(); setSettingsFor(n.path); } },
                  { key: 'c', icon: <ApiOutlined />, label: 'Group connections', onClick: (e) => { e.domEvent.stopPropagation(); setConnectionsFor(n.path); } },
                ],
              }}
            >
              <Button
                type="text"
                size="small"
                aria-label={`Actions for group ${n.path}`}
                icon={<MoreOutlined />}
                onClick={(e) => e.stopPropagation()}
              />
            </Dropdown>
          </span>
        ),
        children: n.children ? toData(n.children) : undefined,
      }));
    return [
      {
        key: ALL,
        title: (
          <span style={{ display: 'inline-flex', gap: 6, width: '100%' }}>
            <span style={{ flex: 1 }}>All agents</span>
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {total}
            </Typography.Text>
          </span>
        ),
      },
      ...toData(nodes),
    ];
  }, [nodes, total]);

  return (
    <Card
      title={
        <Space>
          <ApartmentOutlined />
          Groups
        </Space>
      }
      styles={{ body: { padding: 8, maxHeight: 'calc(100vh - 220px)', overflow: 'auto' } }}
    >
      {error !== undefined && <ErrorState error={error} onRetry={onRetry} compact={nodes.length > 0} />}
      {loading ? (
        <Skeleton active paragraph={{ rows: 5 }} />
      ) : nodes.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="No groups yet" />
      ) : (
        <Tree
          blockNode
          showLine
          defaultExpandAll
          selectedKeys={[selected ?? ALL]}
          treeData={treeData}
          onSelect={(keys) => {
            const key = keys[0];
            if (key === undefined) return;
            onSelect(key === ALL ? null : String(key));
          }}
        />
      )}
      <Typography.Paragraph type="secondary" style={{ fontSize: 12, margin: '8px 8px 0' }}>
        Counts show online / all agents of a group and its subgroups.
      </Typography.Paragraph>
      <GroupSettingsModal group={settingsFor} onClose={() => setSettingsFor(null)} />
      <GroupConnectionsModal group={connectionsFor} onClose={() => setConnectionsFor(null)} />
    </Card>
  );
}
