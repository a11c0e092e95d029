import { AlertOutlined, CheckOutlined, CloudServerOutlined, DisconnectOutlined, WifiOutlined } from '@ant-design/icons';
import { App, Button, Card, Col, Empty, List, Row, Skeleton, Space, Tag, Typography } from 'antd';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Report } from '../../api/types';
import { useFlags } from '../../auth/session';
import { BarsChart, DonutChart } from '../../components/charts';
import { ErrorState } from '../../components/ErrorState';
import { PageHeader } from '../../components/PageHeader';
import { useRemote } from '../../hooks/useRemote';
import { formatDateTime, formatRelative } from '../../lib/format';
import { levelOf, NOTIFICATION_TYPES, openNotifications } from '../../lib/notifications';

export const DASHBOARD_REFRESH_MS = 10_000;

function Stat({ title, value, icon, color, hint }: { title: string; value?: number; icon: React.ReactNode; color: string; hint?: string }) {
  return (
    <Card className="tx-stat">
      <Space align="start" style={{ width: '100%', justifyContent: 'space-between' }}>
        <div>
          <Typography.Text type="secondary">{title}</Typography.Text>
          <div className="tx-figure" style={{ fontSize: 34, lineHeight: 1.2, marginTop: 4 }}>
            {value === undefined ? <Skeleton.Button active size="small" /> : value}
          </div>
          {hint && <Typography.Text type="secondary" style={{ fontSize: 12 }}>{hint}</Typography.Text>}
        </div>
        <div style={{ fontSize: 22, color, background: `${color}14`, borderRadius: 10, padding: '8px 10px' }}>{icon}</div>
      </Space>
    </Card>
  );
}

function systemsData(report?: Report) {
  const s = report?.Systems ?? { Windows: 0, Linux: 0, Android: 0, Unknown: 0 };
  return [
    { name: 'Windows', value: s.Windows, color: '#2f5bea' },
    { name: 'Linux', value: s.Linux, color: '#f59e0b' },
    { name: 'Android', value: s.Android, color: '#16a34a' },
    { name: 'Unknown', value: s.Unknown, color: '#94a3b8' },
  ];
}

function incidentsData(report?: Report) {
  const i = report?.Incidents ?? { Total: 0, High: 0, Normal: 0, Low: 0 };
  return [
    { name: 'High', value: i.High, color: '#dc2626' },
    { name: 'Normal', value: i.Normal, color: '#2f5bea' },
    { name: 'Low', value: i.Low, color: '#94a3b8' },
  ];
}

function Notifications() {
  const { message } = App.useApp();
  const [closing, setClosing] = useState<number | null>(null);
  const state = useRemote(() => endpoints.notifications(200), [], { interval: DASHBOARD_REFRESH_MS });
  const open = openNotifications(state.data);

  const close = async (id: number) => {
    setClosing(id);
    try {
      await endpoints.closeNotification(id);
      state.setData((prev) => (prev ?? []).map((n) => (n.Id === id ? { ...n, Done: true } : n)));
      message.success('Notification closed');
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setClosing(null);
    }
  };

  return (
    <Card title="Open notifications" extra={<Tag>{state.data ? open.length : '…'}</Tag>}>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} compact={state.data !== undefined} />}
      <List
        loading={state.loading}
        dataSource={open}
        locale={{ emptyText: <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="Nothing needs attention" /> }}
        renderItem={(n) => {
          const level = levelOf(n.Level);
          return (
            <List.Item
              key={n.Id}
              actions={[
                <Button key="close" size="small" icon={<CheckOutlined />} loading={closing === n.Id} onClick={() => close(n.Id)}>
                  Close
                </Button>,
              ]}
            >
              <List.Item.Meta
                avatar={<AlertOutlined style={{ fontSize: 18, color: n.Level >= 2 ? '#dc2626' : '#2f5bea', marginTop: 4 }} />}
                title={
                  <Space wrap>
                    <span>{n.Message || NOTIFICATION_TYPES[n.Type] || 'Notification'}</span>
                    <Tag color={level.color}>{level.label}</Tag>
                    <Tag>{NOTIFICATION_TYPES[n.Type] ?? 'Other'}</Tag>
                  </Space>
                }
                description={
                  <Space split="·" wrap>
                    <Link to={`/agents?agent=${n.AgentId}`}>Agent {n.AgentId}</Link>
                    <span title={formatDateTime(n.CreatedDate)}>{formatRelative(n.CreatedDate)}</span>
                  </Space>
                }
              />
            </List.Item>
          );
        }}
      />
    </Card>
  );
}

export default function DashboardPage() {
  const flags = useFlags();
  const report = useRemote(() => endpoints.overview(), [], { interval: DASHBOARD_REFRESH_MS });
  const r = report.data;

  return (
    <div className="tx-page">
      <PageHeader title="Dashboard" subtitle="Devices and incidents of the selected account, refreshed every 10 seconds" />
      {report.error !== undefined && <ErrorState error={report.error} onRetry={report.reload} compact={r !== undefined} />}
      <Row gutter={[16, 16]}>
        <Col xs={12} xl={6}>
          <Stat title="Devices" value={r?.Total} icon={<CloudServerOutlined />} color="#2f5bea" />
        </Col>
        <Col xs={12} xl={6}>
          <Stat title="Online" value={r?.Online} icon={<WifiOutlined />} color="#16a34a" hint={r && r.Total > 0 ? `${Math.round((r.Online / r.Total) * 100)}% of devices` : undefined} />
        </Col>
        <Col xs={12} xl={6}>
          <Stat title="Offline" value={r ? r.Total - r.Online : undefined} icon={<DisconnectOutlined />} color="#64748b" />
        </Col>
        <Col xs={12} xl={6}>
          <Stat title="Open incidents" value={r?.Incidents.Total} icon={<AlertOutlined />} color="#dc2626" hint={r ? `${r.Incidents.High} high priority` : undefined} />
        </Col>
        <Col xs={24} lg={12}>
          <Card title="Devices by operating system">
            {r ? <DonutChart data={systemsData(r)} label="Devices by operating system" /> : <Skeleton active />}
          </Card>
        </Col>
        <Col xs={24} lg={12}>
          <Card title="Open incidents by level">
            {r ? <BarsChart data={incidentsData(r)} label="Open incidents by level" /> : <Skeleton active />}
          </Card>
        </Col>
        {flags.handleNotifications && (
          <Col span={24}>
            <Notifications />
          </Col>
        )}
      </Row>
    </div>
  );
}
