import { DeleteOutlined } from '@ant-design/icons';
import { App, AutoComplete, Badge, Button, Descriptions, Divider, Drawer, Input, Popconfirm, Select, Space, Spin, Tabs, Typography } from 'antd';
import { lazy, Suspense, useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Agent } from '../../api/types';
import { useSession } from '../../auth/session';
import { clampPercent, formatDateTime } from '../../lib/format';
import { normaliseGroupPath, UNASSIGNED } from '../../lib/groups';
import { AgentCommands } from './AgentCommands';
import { AgentConnectionsTab } from './AgentConnectionsTab';
import { AgentSettingsTab } from './AgentSettingsTab';

const AgentStatisticsTab = lazy(() => import('./AgentStatisticsTab'));

export interface AgentDrawerProps {
  agent: Agent | null;
  groupPaths: string[];
  onClose: () => void;
  onChanged: (agent?: Agent) => void;
  onDeleted: () => void;
}

function Overview({ agent, groupPaths, onChanged, onDeleted }: Omit<AgentDrawerProps, 'onClose'> & { agent: Agent }) {
  const { message } = App.useApp();
  const { flags, accounts, accountId } = useSession();
  const [note, setNote] = useState(agent.Note);
  const [group, setGroup] = useState(agent.Group === UNASSIGNED ? '' : agent.Group ?? '');
  const [groupError, setGroupError] = useState<string | null>(null);
  const [moveTo, setMoveTo] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  // Another agent, or the same agent changed elsewhere: reset the fields.
  useEffect(() => setNote(agent.Note), [agent.Id, agent.Note]);
  useEffect(() => setGroup(agent.Group === UNASSIGNED ? '' : agent.Group ?? ''), [agent.Id, agent.Group]);

  const run = async <T,>(key: string, what: () => Promise<T>, done: string): Promise<T | undefined> => {
    setBusy(key);
    try {
      const result = await what();
      message.success(done);
      return result;
    } catch (err) {
      message.error(describeError(err));
      return undefined;
    } finally {
      setBusy(null);
    }
  };

  const saveGroup = async () => {
    const checked = normaliseGroupPath(group);
    if (!checked.ok) {
      setGroupError(checked.message);
      return;
    }
    setGroupError(null);
    const updated = await run('group', () => endpoints.setAgentGroup(agent.Id, checked.path), 'Group set');
    if (updated) onChanged(updated);
  };

  const s = agent.Stats ?? { CPU: 0, Mem: 0 };
  return (
    <>
      <Descriptions column={2} size="small" bordered styles={{ label: { width: 120 } }}>
        <Descriptions.Item label="State">{agent.Online ? <Badge status="success" text="Online" /> : <Badge status="default" text="Offline" />}</Descriptions.Item>
        <Descriptions.Item label="Id">{agent.Id}</Descriptions.Item>
        <Descriptions.Item label="Name">{agent.Name}</Descriptions.Item>
        <Descriptions.Item label="Version">{agent.Version || '—'}</Descriptions.Item>
        <Descriptions.Item label="Serial" span={2}><span className="tx-mono">{agent.Serial}</span></Descriptions.Item>
        <Descriptions.Item label="MAC address" span={2}><span className="tx-mono">{agent.MacAddress || '—'}</span></Descriptions.Item>
        <Descriptions.Item label="System">{s.System || '—'}</Descriptions.Item>
        <Descriptions.Item label="CPU / Memory">{agent.Online ? `${clampPercent(s.CPU)}% / ${clampPercent(s.Mem)}%` : '—'}</Descriptions.Item>
        <Descriptions.Item label="Reported as" span={2}>{s.Raw || '—'}</Descriptions.Item>
        <Descriptions.Item label="Registered">{formatDateTime(agent.CreatedDate)}</Descriptions.Item>
        <Descriptions.Item label="Updated">{formatDateTime(agent.UpdatedDate)}</Descriptions.Item>
      </Descriptions>

      <Divider orientation="left" plain>Note</Divider>
      <Space.Compact style={{ width: '100%' }}>
        <Input.TextArea
          aria-label="Note"
          value={note}
          onChange={(e) => setNote(e.target.value)}
          autoSize={{ minRows: 2, maxRows: 6 }}
          maxLength={1000}
          disabled={!flags.manageAgents}
          placeholder={flags.manageAgents ? 'A note for operators, e.g. location or owner' : 'No note'}
        />
      </Space.Compact>
      {flags.manageAgents && (
        <Button
          style={{ marginTop: 8 }}
          disabled={note === agent.Note}
          loading={busy === 'note'}
          onClick={async () => {
            const updated = await run('note', () => endpoints.setAgentNote(agent.Id, note), 'Note saved');
            if (updated) onChanged(updated);
          }}
        >
          Save note
        </Button>
      )}

      <Divider orientation="left" plain>Group</Divider>
      <Space.Compact style={{ width: '100%' }}>
        <AutoComplete
          aria-label="Group path"
          style={{ width: '100%' }}
          value={group}
          onChange={(v) => {
            setGroup(v);
            setGroupError(null);
          }}
          disabled={!flags.manageAgents}
          options={groupPaths.filter((p) => p !== UNASSIGNED && p.toLowerCase().includes(group.toLowerCase())).map((p) => ({ value: p }))}
          placeholder="Region|Site|Floor"
          status={groupError ? 'error' : undefined}
        />
        {flags.manageAgents && (
          <Button type="primary" onClick={saveGroup} loading={busy === 'group'} disabled={group === (agent.Group === UNASSIGNED ? '' : agent.Group)}>
            Set group
          </Button>
        )}
      </Space.Compact>
      {groupError && <Typography.Text type="danger" style={{ fontSize: 12 }}>{groupError}</Typography.Text>}
      <Typography.Paragraph type="secondary" style={{ fontSize: 12, marginTop: 4 }}>
        Separate levels with “|”. Currently: {agent.Group && agent.Group !== UNASSIGNED ? agent.Group.split('|').join(' › ') : 'unassigned'}.
      </Typography.Paragraph>
      {flags.manageAgents && agent.Group && agent.Group !== UNASSIGNED && (
        <Popconfirm title="Take this agent out of its group?" okText="Clear group" onConfirm={async () => {
          const updated = await run('cleargroup', () => endpoints.clearAgentGroup(agent.Id), 'Group cleared');
          if (updated) onChanged(updated);
        }}>
          <Button loading={busy === 'cleargroup'}>Clear group</Button>
        </Popconfirm>
      )}

      {flags.top && (
        <>
          <Divider orientation="left" plain>Account</Divider>
          <Space.Compact style={{ width: '100%' }}>
            <Select
              aria-label="Move to account"
              style={{ width: '100%' }}
              placeholder="Move to another account"
              value={moveTo ?? undefined}
              onChange={setMoveTo}
              showSearch
              optionFilterProp="label"
              options={accounts.filter((a) => a.Id !== accountId).map((a) => ({ value: a.Id, label: a.Name || a.Id }))}
            />
            <Popconfirm
              title="Move this agent?"
              description="It leaves this account and its lists, groups and connections here."
              okText="Move"
              disabled={!moveTo}
              onConfirm={async () => {
                if (!moveTo) return;
                const updated = await run('move', () => endpoints.moveAgent(agent.Id, moveTo), 'Agent moved');
                if (updated) onDeleted();
              }}
            >
              <Button disabled={!moveTo} loading={busy === 'move'}>Move</Button>
            </Popconfirm>
          </Space.Compact>
        </>
      )}

      {flags.manageAgents && (
        <>
          <Divider orientation="left" plain>Danger zone</Divider>
          <Popconfirm
            title={`Delete agent ${agent.Name}?`}
            description="Its connection is closed and its notifications and statistics are deleted. If it connects again it registers as a new agent."
            okText="Delete"
            okButtonProps={{ danger: true }}
            onConfirm={async () => {
              const ok = await run('delete', () => endpoints.deleteAgent(agent.Id), 'Agent deleted');
              if (ok !== undefined) onDeleted();
            }}
          >
            <Button danger icon={<DeleteOutlined />} loading={busy === 'delete'}>
              Delete agent
            </Button>
          </Popconfirm>
        </>
      )}
    </>
  );
}

export function AgentDrawer(props: AgentDrawerProps) {
  const { agent, onClose } = props;
  const [tab, setTab] = useState('overview');
  useEffect(() => {
    if (!agent) setTab('overview');
  }, [agent]);

  return (
    <Drawer
      open={agent !== null}
      onClose={onClose}
      width={760}
      destroyOnHidden
      title={
        agent && (
          <Space>
            <Badge status={agent.Online ? 'success' : 'default'} />
            <span>{agent.Name || agent.Serial}</span>
            <Typography.Text type="secondary" style={{ fontWeight: 400 }}>#{agent.Id}</Typography.Text>
          </Space>
        )
      }
    >
      {agent && (
        <Tabs
          activeKey={tab}
          onChange={setTab}
          items={[
            { key: 'overview', label: 'Overview', children: <Overview {...props} agent={agent} /> },
            { key: 'commands', label: 'Commands', children: <AgentCommands agent={agent} /> },
            { key: 'settings', label: 'Settings', children: <AgentSettingsTab agent={agent} /> },
            { key: 'connections', label: 'Connections', children: <AgentConnectionsTab agent={agent} /> },
            {
              key: 'statistics',
              label: 'Statistics',
              children: (
                <Suspense fallback={<Spin />}>
                  <AgentStatisticsTab agent={agent} />
                </Suspense>
              ),
            },
          ]}
        />
      )}
    </Drawer>
  );
}
