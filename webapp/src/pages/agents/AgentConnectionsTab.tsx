import { DisconnectOutlined, LinkOutlined } from '@ant-design/icons';
import { App, Button, Popconfirm, Select, Space, Table, Tag, Typography } from 'antd';
import { useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Agent, Connection } from '../../api/types';
import { useFlags } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { useRemote } from '../../hooks/useRemote';

export function AgentConnectionsTab({ agent }: { agent: Agent }) {
  const { message } = App.useApp();
  const flags = useFlags();
  const linked = useRemote(() => endpoints.agentConnections(agent.Id), [agent.Id]);
  const all = useRemote(() => endpoints.connections({ page: 1, count: 1000, order: 'name' }), [], { enabled: flags.manageConnections });
  const [choice, setChoice] = useState<number | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const linkedIds = new Set((linked.data ?? []).map((c) => c.Id));

  const act = async (key: string, what: () => Promise<unknown>, done: string) => {
    setBusy(key);
    try {
      await what();
      message.success(done);
      await linked.reload();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  return (
    <Space direction="vertical" style={{ width: '100%' }} size={12}>
      {flags.manageConnections && (
        <Space.Compact style={{ width: '100%' }}>
          <Select
            aria-label="Connection to link"
            placeholder="Link a connection of this account"
            style={{ width: '100%' }}
            showSearch
            optionFilterProp="label"
            loading={all.loading}
            value={choice ?? undefined}
            onChange={setChoice}
            options={(all.data?.Data ?? []).filter((c) => !linkedIds.has(c.Id)).map((c) => ({ value: c.Id, label: `${c.Name} (${c.Type})` }))}
          />
          <Button
            type="primary"
            icon={<LinkOutlined />}
            disabled={choice === null}
            loading={busy === 'link'}
            onClick={() => choice !== null && act('link', () => endpoints.linkAgentConnection(agent.Id, choice), 'Connection linked').then(() => setChoice(null))}
          >
            Link
          </Button>
        </Space.Compact>
      )}
      {linked.error !== undefined && <ErrorState error={linked.error} onRetry={linked.reload} />}
      <Table<Connection>
        rowKey="Id"
        size="small"
        loading={linked.loading}
        dataSource={linked.data ?? []}
        pagination={false}
        locale={{ emptyText: 'No connections are linked to this agent' }}
        columns={[
          {
            title: 'Name',
            dataIndex: 'Name',
            render: (n: string, c) => (
              <Space>
                {n}
                {c.Custom && <Tag color="purple">reported by agent</Tag>}
                {!c.Enabled && <Tag>disabled</Tag>}
              </Space>
            ),
          },
          { title: 'Type', dataIndex: 'Type', width: 90 },
          { title: 'Address', dataIndex: 'Address', ellipsis: true },
          ...(flags.manageConnections
            ? [
                {
                  title: '',
                  key: 'actions',
                  width: 60,
                  render: (_: unknown, c: Connection) => (
                    <Popconfirm
                      title={`Unlink ${c.Name}?`}
                      description={c.Custom ? 'This connection came from the agent itself and is deleted when unlinked.' : 'The connection itself stays.'}
                      okText="Unlink"
                      okButtonProps={{ danger: true }}
                      onConfirm={() => act(`unlink-${c.Id}`, () => endpoints.unlinkAgentConnection(agent.Id, c.Id), 'Connection unlinked')}
                    >
                      <Button size="small" danger icon={<DisconnectOutlined />} aria-label={`Unlink ${c.Name}`} loading={busy === `unlink-${c.Id}`} />
                    </Popconfirm>
                  ),
                },
              ]
            : []),
        ]}
      />
      <Typography.Text type="secondary" style={{ fontSize: 12 }}>
        Changes are pushed to the agent at once when it is online.
      </Typography.Text>
    </Space>
  );
}
