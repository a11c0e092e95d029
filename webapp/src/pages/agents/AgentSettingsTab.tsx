import { CloudDownloadOutlined, ReloadOutlined, SaveOutlined } from '@ant-design/icons';
import { Alert, App, Button, Popconfirm, Skeleton, Space } from 'antd';
import { useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Agent } from '../../api/types';
import { useFlags } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { JsonEditor } from '../../components/JsonEditor';
import { useRemote } from '../../hooks/useRemote';
import { checkJsonObject, prettyJson } from '../../lib/json';

export function AgentSettingsTab({ agent }: { agent: Agent }) {
  const { message } = App.useApp();
  const flags = useFlags();
  const state = useRemote(() => endpoints.agentSettings(agent.Id), [agent.Id]);
  const [text, setText] = useState('');
  const [loadedText, setLoadedText] = useState('');
  const [busy, setBusy] = useState<string | null>(null);

  useEffect(() => {
    if (state.data === undefined) return;
    const pretty = prettyJson(state.data ?? {});
    setText(pretty);
    setLoadedText(pretty);
  }, [state.data]);

  const check = checkJsonObject(text);
  const dirty = text !== loadedText;

  const save = async () => {
    if (!check.ok) return;
    setBusy('save');
    try {
      const stored = await endpoints.saveAgentSettings(agent.Id, check.value);
      const pretty = prettyJson(stored ?? {});
      setText(pretty);
      setLoadedText(pretty);
      message.success(agent.Online ? 'Settings saved and sent to the agent' : 'Settings saved; the agent receives them when it connects');
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  const fetchFromAgent = async () => {
    setBusy('fetch');
    try {
      await endpoints.command(agent.Id, 'getsettings');
      await state.reload();
      message.success('Settings fetched from the agent');
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  if (state.loading) return <Skeleton active />;
  return (
    <Space direction="vertical" style={{ width: '100%' }}>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} compact={state.data !== undefined} />}
      {!flags.controlAgents && <Alert type="info" showIcon message="Your role can read these settings but not change them." />}
      <JsonEditor value={text} onChange={setText} disabled={!flags.controlAgents} rows={20} label="Agent settings JSON" />
      <Space wrap>
        {flags.controlAgents && (
          <Popconfirm title="Replace all settings of this agent?" description="The object replaces the stored settings as a whole." okText="Save" onConfirm={save} disabled={!check.ok || !dirty}>
            <Button type="primary" icon={<SaveOutlined />} disabled={!check.ok || !dirty} loading={busy === 'save'}>
              Save settings
            </Button>
          </Popconfirm>
        )}
        <Button icon={<ReloadOutlined />} onClick={() => void state.reload()} disabled={busy !== null}>
          {dirty ? 'Discard changes' : 'Reload'}
        </Button>
        {flags.powerAgents && (
          <Button icon={<CloudDownloadOutlined />} onClick={fetchFromAgent} loading={busy === 'fetch'} disabled={!agent.Online}>
            Fetch from agent
          </Button>
        )}
      </Space>
    </Space>
  );
}
