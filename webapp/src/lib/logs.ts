export interface LogLine {
  n: number;
  text: string;
  level: string;
}

const LEVEL = /\blevel=(\w+)/;

export function parseLog(text: string): LogLine[] {
  return text
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l, i) => ({ n: i + 1, text: l, level: (LEVEL.exec(l)?.[1] ?? '').toLowerCase() }));
}

const RANK: Record<string, number> = { panic: 0, fatal: 1, error: 2, warning: 3, warn: 3, info: 4, debug: 5, trace: 6 };

// Lines at the chosen level or more severe, containing the search text,
// the last `limit` of them.
export function filterLog(lines: LogLine[], { level, search, limit }: { level: string; search: string; limit: number }): LogLine[] {
  const max = level === 'all' ? Infinity : RANK[level] ?? Infinity;
  const needle = search.trim().toLowerCase();
  const out = lines.filter((l) => {
    const rank = RANK[l.level];
    if (max !== Infinity && (rank === undefined || rank > max)) return false;
    return !needle || l.text.toLowerCase().includes(needle);
  });
  return out.slice(Math.max(0, out.length - limit));
}
