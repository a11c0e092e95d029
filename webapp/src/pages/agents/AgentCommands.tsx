import {
  CloudDownloadOutlined,
  DesktopOutlined,
  PoweroffOutlined,
  QuestionCircleOutlined,
  ReloadOutlined,
  SafetyCertificateOutlined,
  SyncOutlined,
  UploadOutlined,
} from '@ant-design/icons';
import { Alert, App, Button, Card, Form, Input, InputNumber, Popconfirm, Select, Space, Typography, Upload } from 'antd';
import { useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Agent, RemoteRequest } from '../../api/types';
import { useFlags } from '../../auth/session';
import { readOffers, type Offer } from '../../lib/updates';

export const RELEASES = [
  { value: 'stable', label: 'Stable' },
  { value: 'beta', label: 'Beta' },
];

// Opens the viewer that the server names (a path on this origin). The window
// is opened before the request so that the browser counts it as the
// operator's own action; it is pointed at the viewer once the agent agreed.
// Returns the viewer's address and whether a window could be opened (a
// pop-up blocker may refuse it; the caller then offers a link).
export async function openRemoteViewer(start: () => Promise<string>): Promise<{ url: string; opened: boolean }> {
  const viewer = window.open('about:blank', '_blank');
  try {
    const path = (await start()).trim();
    if (!path.startsWith('/') || path.startsWith('//')) throw new Error('The server answered with an unexpected viewer address.');
    const url = window.location.origin + path;
    if (viewer && !viewer.closed) {
      viewer.opener = null;
      viewer.location.href = url;
      return { url, opened: true };
    }
    return { url, opened: false };
  } catch (err) {
    viewer?.close();
    throw err;
  }
}

export function AgentCommands({ agent }: { agent: Agent }) {
  const { message, notification } = App.useApp();
  const flags = useFlags();
  const [busy, setBusy] = useState<string | null>(null);
  const [release, setRelease] = useState('stable');
  const [offers, setOffers] = useState<Offer[] | null>(null);
  const [offerError, setOfferError] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [certName, setCertName] = useState('');
  const [remoteForm] = Form.useForm<RemoteRequest>();

  if (!flags.powerAgents) {
    return <Alert type="info" showIcon message="Your role does not allow sending commands to agents." />;
  }

  const run = async (key: string, what: () => Promise<unknown>, done: string) => {
    setBusy(key);
    try {
      await what();
      message.success(done);
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  const simple = (key: string, label: string, icon: React.ReactNode, done: string, confirm?: string) => {
    const button = (
      <Button icon={icon} loading={busy === key} disabled={!agent.Online} danger={!!confirm} onClick={confirm ? undefined : () => run(key, () => endpoints.command(agent.Id, key), done)}>
        {label}
      </Button>
    );
    return confirm ? (
      <Popconfirm key={key} title={confirm} okText={label} okButtonProps={{ danger: true }} onConfirm={() => run(key, () => endpoints.command(agent.Id, key), done)} disabled={!agent.Online}>
        {button}
      </Popconfirm>
    ) : (
      <span key={key}>{button}</span>
    );
  };

  const loadOffers = async () => {
    setBusy('offers');
    setOfferError(null);
    setVersion(null);
    try {
      setOffers(readOffers(await endpoints.availableUpdates(release, agent.Version)));
    } catch (err) {
      setOffers(null);
      setOfferError(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  const startRemote = async (values: RemoteRequest) => {
    setBusy('remote');
    try {
      const { url, opened } = await openRemoteViewer(() =>
        endpoints.remote(agent.Id, {
          Title: values.Title ?? '',
          Text: values.Text ?? '',
          Type: values.Type ?? 0,
          Timeout: values.Timeout ?? 0,
        }),
      );
      if (opened) {
        message.success('Remote session opened in a new window');
      } else {
        notification.info({
          message: 'Remote session ready',
          description: (
            <a href={url} target="_blank" rel="noopener noreferrer">
              The browser blocked the new window. Open the viewer
            </a>
          ),
          duration: 0,
        });
      }
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setBusy(null);
    }
  };

  return (
    <Space direction="vertical" size={16} style={{ width: '100%' }}>
      {!agent.Online && <Alert type="warning" showIcon message="The agent is offline; commands are available once it connects." />}

      <Card size="small" title="Power and state">
        <Space wrap>
          {simple('restart', 'Restart', <ReloadOutlined />, 'Restart sent', 'Restart this machine now?')}
          {simple('shutdown', 'Shut down', <PoweroffOutlined />, 'Shutdown sent', 'Shut this machine down now? It cannot be started remotely.')}
          {simple('helpme', 'Help me', <QuestionCircleOutlined />, 'Help request sent')}
          {simple('status', 'Request status', <SyncOutlined />, 'Status requested')}
          {simple('getsettings', 'Fetch settings', <CloudDownloadOutlined />, 'Settings fetched from the agent')}
          {simple('getconnections', 'Fetch connections', <CloudDownloadOutlined />, 'Connections fetched from the agent')}
        </Space>
      </Card>

      <Card size="small" title={<Space><DesktopOutlined />Remote control</Space>}>
        <Form<RemoteRequest>
          form={remoteForm}
          layout="vertical"
          onFinish={startRemote}
          initialValues={{ Title: 'Remote support', Text: 'An operator asks to view your screen.', Type: 0, Timeout: 30 }}
          disabled={!agent.Online}
        >
          <Space align="start" wrap>
            <Form.Item name="Title" label="Title shown to the user" style={{ width: 260 }}>
              <Input maxLength={200} />
            </Form.Item>
            <Form.Item name="Timeout" label="Answer time (s)" rules={[{ type: 'number', min: 0, max: 3600 }]}>
              <InputNumber min={0} max={3600} />
            </Form.Item>
            <Form.Item name="Type" label="Request type" rules={[{ type: 'number', min: 0 }]}>
              <InputNumber min={0} />
            </Form.Item>
          </Space>
          <Form.Item name="Text" label="Message shown to the user">
            <Input.TextArea autoSize={{ minRows: 1, maxRows: 3 }} maxLength={500} />
          </Form.Item>
          <Button type="primary" htmlType="submit" icon={<DesktopOutlined />} loading={busy === 'remote'}>
            Start remote session
          </Button>
          <Typography.Text type="secondary" style={{ marginLeft: 12, fontSize: 12 }}>
            The viewer opens in a new window once the agent accepts.
          </Typography.Text>
        </Form>
      </Card>

      {flags.updateAgents && (
        <Card size="small" title={<Space><CloudDownloadOutlined />Software update</Space>}>
          <Typography.Paragraph type="secondary" style={{ fontSize: 12 }}>
            Installed version: {agent.Version || 'unknown'}
          </Typography.Paragraph>
          <Space wrap>
            <Select aria-label="Release channel" value={release} onChange={(v) => { setRelease(v); setOffers(null); }} options={RELEASES} style={{ width: 120 }} />
            <Button onClick={loadOffers} loading={busy === 'offers'}>Check for updates</Button>
          </Space>
          {offerError && <Alert type="error" showIcon message={offerError} style={{ marginTop: 12 }} />}
          {offers && offers.length === 0 && <Alert type="success" showIcon message="No updates are offered for this agent." style={{ marginTop: 12 }} />}
          {offers && offers.length > 0 && (
            <Space style={{ marginTop: 12 }} wrap>
              <Select
                aria-label="Version to install"
                placeholder="Choose a version"
                style={{ width: 320 }}
                value={version ?? undefined}
                onChange={setVersion}
                options={offers.map((o) => ({ value: o.version, label: o.detail ? `${o.label} — ${o.detail}` : o.label }))}
              />
              <Popconfirm
                title={`Update the agent to ${version ?? ''}?`}
                okText="Update"
                disabled={!version || !agent.Online}
                onConfirm={() => version && run('update', () => endpoints.updateAgent(agent.Id, version), `Update to ${version} sent`)}
              >
                <Button type="primary" disabled={!version || !agent.Online} loading={busy === 'update'}>
                  Update
                </Button>
              </Popconfirm>
            </Space>
          )}
        </Card>
      )}

      <Card size="small" title={<Space><SafetyCertificateOutlined />Certificates</Space>}>
        <Space direction="vertical" style={{ width: '100%' }}>
          <Upload
            accept=".pem,.crt,.cer"
            maxCount={1}
            showUploadList={false}
            disabled={!agent.Online}
            beforeUpload={(file) => {
              void run('upload', () => endpoints.uploadCertificate(agent.Id, file), `Certificate ${file.name} installed`);
              return false;
            }}
          >
            <Button icon={<UploadOutlined />} loading={busy === 'upload'} disabled={!agent.Online}>
              Upload certificate (PEM)
            </Button>
          </Upload>
          <Space.Compact style={{ width: '100%', maxWidth: 480 }}>
            <Input aria-label="Certificate name" placeholder="Certificate name to remove" value={certName} onChange={(e) => setCertName(e.target.value)} disabled={!agent.Online} />
            <Popconfirm
              title={`Remove certificate ${certName.trim()} from the agent?`}
              okText="Remove"
              okButtonProps={{ danger: true }}
              disabled={!certName.trim() || !agent.Online}
              onConfirm={() => run('delcert', () => endpoints.deleteCertificate(agent.Id, certName.trim()), 'Certificate removed').then(() => setCertName(''))}
            >
              <Button danger disabled={!certName.trim() || !agent.Online} loading={busy === 'delcert'}>
                Remove
              </Button>
            </Popconfirm>
          </Space.Compact>
        </Space>
      </Card>
    </Space>
  );
}
