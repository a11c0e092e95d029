import { DeleteOutlined, PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, List, Modal, Popconfirm, Select, Skeleton, Space, Typography } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import { useFlags } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { JsonEditor } from '../../components/JsonEditor';
import { useRemote } from '../../hooks/useRemote';
import { checkJsonObject, prettyJson } from '../../lib/json';

const pathLabel = (group: string) => group.split('|').join(' › ');

export function GroupSettingsModal({ group, onClose }: { group: string | null; onClose: () => void }) {
  const { message } = App.useApp();
  const flags = useFlags();
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const state = useRemote(() => (group === null ? Promise.resolve(null) : endpoints.groupSettings(group)), [group], {
    enabled: group !== null,
  });

  useEffect(() => {
    if (state.data !== undefined) setText(prettyJson(state.data ?? {}));
  }, [state.data]);

  const check = checkJsonObject(text);
  const save = async () => {
    if (group === null || !check.ok) return;
    setSaving(true);
    try {
      await endpoints.saveGroupSettings(group, check.value);
      message.success(`Settings applied to ${pathLabel(group)}`);
      onClose();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={group !== null}
      title={`Group settings — ${group !== null ? pathLabel(group) : ''}`}
      onCancel={onClose}
      width={720}
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={onClose}>
          Cancel
        </Button>,
        flags.controlAgents && (
          <Popconfirm
            key="save"
            title="Apply these settings?"
            description="They replace the settings of every agent in this group and its subgroups, and are recorded for the parent groups too."
            okText="Apply"
            onConfirm={save}
            disabled={!check.ok}
          >
            <Button type="primary" loading={saving} disabled={!check.ok || state.loading}>
              Apply to group
            </Button>
          </Popconfirm>
        ),
      ]}
    >
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} />}
      {state.loading ? (
        <Skeleton active />
      ) : (
        <JsonEditor value={text} onChange={setText} disabled={!flags.controlAgents} rows={18} label="Group settings JSON" />
      )}
    </Modal>
  );
}

export function GroupConnectionsModal({ group, onClose }: { group: string | null; onClose: () => void }) {
  const { message } = App.useApp();
  const flags = useFlags();
  const [adding, setAdding] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const ids = useRemote(() => (group === null ? Promise.resolve(null) : endpoints.groupConnections(group)), [group], {
    enabled: group !== null,
  });
  const all = useRemote(() => endpoints.connections({ page: 1, count: 1000, order: 'name' }), [group], {
    enabled: group !== null,
  });
  const byId = useMemo(() => new Map((all.data?.Data ?? []).map((c) => [c.Id, c])), [all.data]);
  const attached = ids.data ?? [];

  const act = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await what();
      message.success(done);
      await ids.reload();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={group !== null} title={`Group connections — ${group !== null ? pathLabel(group) : ''}`} onCancel={onClose} footer={null} width={640} destroyOnHidden>
      <Alert
        type="info"
        showIcon
        style={{ marginBottom: 12 }}
        message="Connections attached here are linked to every agent in this group and its subgroups, and pushed to those online."
      />
      {(ids.error ?? all.error) !== undefined && <ErrorState error={ids.error ?? all.error} onRetry={() => { void ids.reload(); void all.reload(); }} />}
      {flags.manageConnections && (
        <Space.Compact style={{ width: '100%', marginBottom: 12 }}>
          <Select
            aria-label="Connection to attach"
            placeholder="Choose a connection to attach"
            style={{ width: '100%' }}
            showSearch
            optionFilterProp="label"
            value={adding ?? undefined}
            onChange={setAdding}
            loading={all.loading}
            options={(all.data?.Data ?? [])
              .filter((c) => !attached.includes(c.Id))
              .map((c) => ({ value: c.Id, label: `${c.Name} (${c.Type}, ${c.Address || 'no address'})` }))}
          />
          <Button
            type="primary"
            icon={<PlusOutlined />}
            disabled={adding === null || group === null}
            loading={busy}
            onClick={() =>
              group !== null && adding !== null && act(() => endpoints.addGroupConnection(group, adding), 'Connection attached').then(() => setAdding(null))
            }
          >
            Attach
          </Button>
        </Space.Compact>
      )}
      {ids.loading ? (
        <Skeleton active />
      ) : (
        <List
          bordered
          dataSource={attached}
          locale={{ emptyText: 'No connections are attached to this group' }}
          renderItem={(id) => {
            const c = byId.get(id);
            return (
              <List.Item
                actions={
                  flags.manageConnections && group !== null
                    ? [
                        <Popconfirm
                          key="rm"
                          title="Detach this connection?"
                          description="It is unlinked from every agent in the group and its subgroups."
                          okText="Detach"
                          okButtonProps={{ danger: true }}
                          onConfirm={() => act(() => endpoints.removeGroupConnection(group, id), 'Connection detached')}
                        >
                          <Button size="small" danger icon={<DeleteOutlined />} aria-label={`Detach connection ${c?.Name ?? id}`} />
                        </Popconfirm>,
                      ]
                    : []
                }
              >
                <List.Item.Meta
                  title={c ? c.Name : `Connection ${id}`}
                  description={c ? `${c.Type} · ${c.Address || 'no address'}` : 'This connection no longer exists'}
                />
              </List.Item>
            );
          }}
        />
      )}
      {flags.manageConnections && group !== null && attached.length > 0 && (
        <div style={{ marginTop: 12, textAlign: 'right' }}>
          <Popconfirm
            title="Detach every connection?"
            description="Every agent in this group and its subgroups loses all its connections, its own reported ones included."
            okText="Detach all"
            okButtonProps={{ danger: true }}
            onConfirm={() => act(() => endpoints.clearGroupConnections(group), 'Connections cleared')}
          >
            <Button danger>Detach all</Button>
          </Popconfirm>
        </div>
      )}
      <Typography.Paragraph type="secondary" style={{ fontSize: 12, marginTop: 12, marginBottom: 0 }}>
        Changes are also recorded for the parent groups.
      </Typography.Paragraph>
    </Modal>
  );
}
