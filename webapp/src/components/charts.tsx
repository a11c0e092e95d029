// Charts, kept in one module so that the chart library loads only with the
// pages that draw them.
import { Empty } from 'antd';
import {
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';

export interface Slice {
  name: string;
  value: number;
  color: string;
}

export function DonutChart({ data, height = 220, label }: { data: Slice[]; height?: number; label: string }) {
  const total = data.reduce((sum, d) => sum + d.value, 0);
  if (total === 0) return <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="No agents yet" />;
  const shown = data.filter((d) => d.value > 0);
  return (
    <div role="img" aria-label={`${label}: ${data.map((d) => `${d.name} ${d.value}`).join(', ')}`} style={{ height }}>
      <ResponsiveContainer width="100%" height="100%">
        <PieChart>
          {/* A single slice is a whole ring: padding and the slices' border would cut a notch into it. */}
          <Pie
            data={shown}
            dataKey="value"
            nameKey="name"
            innerRadius="58%"
            outerRadius="85%"
            paddingAngle={shown.length > 1 ? 2 : 0}
            stroke={shown.length > 1 ? '#fff' : 'none'}
            isAnimationActive={false}
          >
            {shown.map((d) => (
              <Cell key={d.name} fill={d.color} />
            ))}
          </Pie>
          <Tooltip />
          <Legend verticalAlign="middle" align="right" layout="vertical" iconType="circle" />
        </PieChart>
      </ResponsiveContainer>
    </div>
  );
}

export function BarsChart({ data, height = 220, label }: { data: Slice[]; height?: number; label: string }) {
  return (
    <div role="img" aria-label={`${label}: ${data.map((d) => `${d.name} ${d.value}`).join(', ')}`} style={{ height }}>
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={data} margin={{ top: 8, right: 8, left: -16, bottom: 0 }}>
          <CartesianGrid strokeDasharray="3 3" vertical={false} stroke="#eef0f4" />
          <XAxis dataKey="name" tickLine={false} axisLine={false} />
          <YAxis allowDecimals={false} tickLine={false} axisLine={false} />
          <Tooltip cursor={{ fill: '#f5f8ff' }} />
          <Bar dataKey="value" radius={[6, 6, 0, 0]} isAnimationActive={false}>
            {data.map((d) => (
              <Cell key={d.name} fill={d.color} />
            ))}
          </Bar>
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}

export interface SeriesPoint {
  time: number;
  cpu: number;
  mem: number;
}

export function LoadChart({ points, height = 280, timeFormat }: { points: SeriesPoint[]; height?: number; timeFormat: (t: number) => string }) {
  if (points.length === 0) return <Empty description="No samples in this range" />;
  return (
    <div style={{ height }} role="img" aria-label={`CPU and memory load, ${points.length} samples`}>
      <ResponsiveContainer width="100%" height="100%">
        <LineChart data={points} margin={{ top: 8, right: 16, left: -8, bottom: 0 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="#eef0f4" />
          <XAxis dataKey="time" type="number" scale="time" domain={['dataMin', 'dataMax']} tickFormatter={timeFormat} minTickGap={40} />
          <YAxis domain={[0, 100]} unit="%" width={52} />
          <Tooltip labelFormatter={(t) => timeFormat(Number(t))} formatter={(v: number, n: string) => [`${v}%`, n]} />
          <Legend />
          <Line type="monotone" dataKey="cpu" name="CPU" stroke="#2f5bea" dot={false} strokeWidth={2} isAnimationActive={false} />
          <Line type="monotone" dataKey="mem" name="Memory" stroke="#16a34a" dot={false} strokeWidth={2} isAnimationActive={false} />
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
