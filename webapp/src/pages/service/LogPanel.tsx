import { ReloadOutlined, SearchOutlined, VerticalAlignBottomOutlined } from '@ant-design/icons';
import { Button, Empty, Input, Select, Space, Switch, Typography } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ErrorState } from '../../components/ErrorState';
import { endpoints } from '../../api/endpoints';
import { useRemote } from '../../hooks/useRemote';
import { filterLog, parseLog } from '../../lib/logs';

export const LOG_REFRESH_MS = 5_000;

export function LogPanel() {
  const [auto, setAuto] = useState(false);
  const [level, setLevel] = useState('all');
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(200);
  const [follow, setFollow] = useState(true);
  const box = useRef<HTMLPreElement>(null);
  const state = useRemote(() => endpoints.logs(), [], { interval: auto ? LOG_REFRESH_MS : 0 });
  const lines = useMemo(() => parseLog(state.data ?? ''), [state.data]);
  const shown = useMemo(() => filterLog(lines, { level, search, limit }), [lines, level, search, limit]);

  useEffect(() => {
    if (follow && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [shown, follow]);

  return (
    <Space direction="vertical" style={{ width: '100%' }} size={12}>
      <Space wrap style={{ justifyContent: 'space-between', width: '100%' }}>
        <Space wrap>
          <Select aria-label="Lines" value={limit} onChange={setLimit} style={{ width: 150 }} options={[50, 100, 200, 499].map((n) => ({ value: n, label: `Last ${n} lines` }))} />
          <Select
            aria-label="Level"
            value={level}
            onChange={setLevel}
            style={{ width: 150 }}
            options={[
              { value: 'all', label: 'All levels' },
              { value: 'error', label: 'Errors' },
              { value: 'warning', label: 'Warnings and up' },
              { value: 'info', label: 'Info and up' },
              { value: 'debug', label: 'Debug and up' },
            ]}
          />
          <Input allowClear prefix={<SearchOutlined />} placeholder="Filter lines" aria-label="Filter log lines" value={search} onChange={(e) => setSearch(e.target.value)} style={{ width: 240 }} />
        </Space>
        <Space>
          <Space size={6}>
            <Switch size="small" checked={auto} onChange={setAuto} aria-label="Refresh automatically" />
            <Typography.Text>Auto-refresh</Typography.Text>
          </Space>
          <Button icon={<VerticalAlignBottomOutlined />} type={follow ? 'primary' : 'default'} ghost={follow} onClick={() => setFollow((f) => !f)} aria-pressed={follow}>
            Follow
          </Button>
          <Button icon={<ReloadOutlined spin={state.refreshing} />} onClick={() => void state.reload()}>
            Refresh
          </Button>
        </Space>
      </Space>
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} compact={state.data !== undefined} />}
      {state.loading ? null : shown.length === 0 ? (
        <Empty description={lines.length ? 'No line matches the filter' : 'The log is empty'} />
      ) : (
        <pre ref={box} className="tx-log" style={{ height: 'calc(100vh - 330px)', minHeight: 280 }} tabIndex={0} aria-label="Server log">
          {shown.map((l) => (
            <div key={l.n} className={`lvl-${l.level}`}>
              {l.text}
            </div>
          ))}
        </pre>
      )}
      <Typography.Text type="secondary" style={{ fontSize: 12 }}>
        Showing {shown.length} of the last {lines.length} lines of log.txt.
      </Typography.Text>
    </Space>
  );
}
