import { ReloadOutlined } from '@ant-design/icons';
import { Button, DatePicker, Segmented, Space, Statistic as Stat, Row, Col } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { useMemo, useState } from 'react';
import { endpoints } from '../../api/endpoints';
import type { Agent } from '../../api/types';
import { LoadChart } from '../../components/charts';
import { ErrorState } from '../../components/ErrorState';
import { useRemote } from '../../hooks/useRemote';
import { rangeParam, toSeries } from '../../lib/statistics';

const PRESETS: { label: string; value: string; hours: number }[] = [
  { label: '1 hour', value: '1h', hours: 1 },
  { label: '6 hours', value: '6h', hours: 6 },
  { label: '24 hours', value: '24h', hours: 24 },
  { label: '7 days', value: '7d', hours: 24 * 7 },
];

export default function AgentStatisticsTab({ agent }: { agent: Agent }) {
  const [preset, setPreset] = useState<string>('1h');
  const [custom, setCustom] = useState<[Dayjs, Dayjs] | null>(null);
  const [tick, setTick] = useState(0);

  const range = useMemo(() => {
    if (preset === 'custom' && custom) return { start: custom[0].toDate(), end: custom[1].toDate() };
    const hours = PRESETS.find((p) => p.value === preset)?.hours ?? 1;
    const end = new Date();
    return { start: new Date(end.getTime() - hours * 3600_000), end };
    // tick re-evaluates "now" on refresh
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset, custom, tick]);

  const state = useRemote(
    () => endpoints.agentStatistics(agent.Id, rangeParam(range.start), rangeParam(range.end)),
    [agent.Id, range.start.getTime(), range.end.getTime()],
  );
  const points = useMemo(() => toSeries(state.data), [state.data]);
  const spanHours = (range.end.getTime() - range.start.getTime()) / 3600_000;
  const fmt = (t: number) => dayjs(t).format(spanHours > 24 ? 'MM-DD HH:mm' : 'HH:mm');
  const avg = (key: 'cpu' | 'mem') => (points.length ? Math.round(points.reduce((s, p) => s + p[key], 0) / points.length) : 0);
  const peak = (key: 'cpu' | 'mem') => points.reduce((m, p) => Math.max(m, p[key]), 0);

  return (
    <Space direction="vertical" style={{ width: '100%' }} size={16}>
      <Space wrap>
        <Segmented
          aria-label="Time range"
          value={preset}
          onChange={(v) => setPreset(String(v))}
          options={[...PRESETS.map((p) => ({ label: p.label, value: p.value })), { label: 'Custom', value: 'custom' }]}
        />
        {preset === 'custom' && (
          <DatePicker.RangePicker
            showTime
            value={custom}
            onChange={(v) => v && v[0] && v[1] && setCustom([v[0], v[1]])}
            disabledDate={(d) => d.isAfter(dayjs().add(1, 'day'))}
          />
        )}
        <Button icon={<ReloadOutlined />} onClick={() => setTick((t) => t + 1)} loading={state.refreshing}>
          Refresh
        </Button>
      </Space>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} />}
      <Row gutter={16}>
        <Col span={6}><Stat title="Samples" value={points.length} /></Col>
        <Col span={6}><Stat title="CPU avg / peak" value={`${avg('cpu')}% / ${peak('cpu')}%`} /></Col>
        <Col span={6}><Stat title="Memory avg / peak" value={`${avg('mem')}% / ${peak('mem')}%`} /></Col>
      </Row>
      {state.loading ? null : <LoadChart points={points} timeFormat={fmt} />}
    </Space>
  );
}
