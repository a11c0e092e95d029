import { Alert, Card, Descriptions, Skeleton, Tabs, Typography } from 'antd';
import { endpoints } from '../../api/endpoints';
import { useFlags } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { PageHeader } from '../../components/PageHeader';
import { useRemote } from '../../hooks/useRemote';
import { ConfigPanel } from './ConfigPanel';
import { EventsPanel } from './EventsPanel';
import { LogPanel } from './LogPanel';

function InfoCard() {
  const info = useRemote(() => endpoints.info(), []);
  return (
    <Card title="Server" style={{ marginBottom: 16 }}>
      {info.loading ? (
        <Skeleton active paragraph={{ rows: 1 }} />
      ) : info.data ? (
        <Descriptions column={3} size="small">
          <Descriptions.Item label="Version">{info.data.Version}</Descriptions.Item>
          <Descriptions.Item label="Build">{info.data.Type}</Descriptions.Item>
          <Descriptions.Item label="Host identifier">
            <Typography.Text className="tx-mono" copyable>{info.data.ID}</Typography.Text>
          </Descriptions.Item>
        </Descriptions>
      ) : (
        <ErrorState error={info.error} onRetry={info.reload} />
      )}
    </Card>
  );
}

export default function ServicePage() {
  const flags = useFlags();
  if (!flags.top && !flags.readEvents) {
    return (
      <div className="tx-page">
        <PageHeader title="Service" />
        <Alert type="info" showIcon message="The service pages are for operators of service level 90." />
      </div>
    );
  }
  return (
    <div className="tx-page">
      <PageHeader title="Service" subtitle="The server itself: identity, configuration, log and audit trail" />
      {flags.top && <InfoCard />}
      <Card styles={{ body: { paddingTop: 4 } }}>
        <Tabs
          items={[
            ...(flags.top
              ? [
                  { key: 'config', label: 'Configuration', children: <ConfigPanel /> },
                  { key: 'log', label: 'Log', children: <LogPanel /> },
                ]
              : []),
            ...(flags.readEvents ? [{ key: 'events', label: 'Audit log', children: <EventsPanel /> }] : []),
          ]}
        />
      </Card>
    </div>
  );
}
