import type { Agent, GroupBody, GroupTree } from '../api/types';

export const UNASSIGNED = 'unassigned';

export interface GroupNode {
  key: string; // the full group path
  name: string; // this level's segment
  path: string;
  direct: number; // agents whose path ends here
  total: number; // agents here and below
  online: number; // online agents here and below
  children?: GroupNode[];
}

function compareNames(a: string, b: string): number {
  if (a === UNASSIGNED) return -1;
  if (b === UNASSIGNED) return 1;
  return a.localeCompare(b, undefined, { sensitivity: 'base', numeric: true });
}

function convert(body: GroupBody, path: string): GroupNode {
  const agents = body.Agents ?? [];
  const children = Object.entries(body.Groups ?? {})
    .sort(([a], [b]) => compareNames(a, b))
    .map(([name, child]) => convert({ ...child, Name: child?.Name ?? name }, `${path}|${name}`));
  const total = agents.length + children.reduce((sum, c) => sum + c.total, 0);
  const online = agents.filter((a) => a.Online).length + children.reduce((sum, c) => sum + c.online, 0);
  return {
    key: path,
    name: body.Name ?? path.split('|').pop() ?? '',
    path,
    direct: agents.length,
    total,
    online,
    children: children.length ? children : undefined,
  };
}

// The server's group tree (a map from top-level name to node, or null when
// the account has no agents) as a sorted list of nodes keyed by full path.
export function toGroupNodes(tree: GroupTree | undefined): GroupNode[] {
  if (!tree) return [];
  return Object.entries(tree)
    .sort(([a], [b]) => compareNames(a, b))
    .map(([name, body]) => convert({ ...body, Name: body?.Name ?? name }, name));
}

export function allGroupPaths(nodes: GroupNode[]): string[] {
  const out: string[] = [];
  const walk = (list: GroupNode[]) => {
    for (const n of list) {
      out.push(n.path);
      if (n.children) walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

export function agentsInTree(tree: GroupTree | undefined): Agent[] {
  const out: Agent[] = [];
  const walk = (map: Record<string, GroupBody> | null | undefined) => {
    for (const body of Object.values(map ?? {})) {
      out.push(...(body.Agents ?? []));
      walk(body.Groups);
    }
  };
  walk(tree ?? null);
  return out;
}

export function segmentLabel(name: string): string {
  return name === '' ? '(unnamed)' : name;
}

// A group path typed by an operator: levels separated by "|", spaces around
// each level removed. Empty levels are refused because they create unnamed
// groups that are hard to select later.
export function normaliseGroupPath(input: string): { ok: true; path: string } | { ok: false; message: string } {
  const parts = input.split('|').map((p) => p.trim());
  if (parts.length === 1 && parts[0] === '') return { ok: false, message: 'Enter a group name' };
  if (parts.some((p) => p === '')) return { ok: false, message: 'Every level of the group path needs a name' };
  return { ok: true, path: parts.join('|') };
}
