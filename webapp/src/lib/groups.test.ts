// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Agent, GroupTree } from '../api/types';
import { agentsInTree, allGroupPaths, normaliseGroupPath, toGroupNodes } from './groups';

const agent = (Id: number, Online = false) => ({ Id, Online, Name: `a${Id}` }) as Agent;

const tree: GroupTree = {
  zeta: { Name: 'zeta', Agents: [agent(1, true)] },
  unassigned: { Name: 'unassigned', Agents: [agent(2)] },
  alpha: {
    Name: 'alpha',
    Agents: [agent(3)],
    Groups: {
      b: { Name: 'b', Agents: [agent(4, true), agent(5)] },
      '': { Name: '', Agents: [agent(6)] },
    },
  },
};

describe('group tree', () => {
  it('keys nodes by full path and counts agents here and below', () => {
    const nodes = toGroupNodes(tree);
    expect(nodes.map((n) => n.key)).toEqual(['unassigned', 'alpha', 'zeta']);
    const alpha = nodes[1];
    expect(alpha).toMatchObject({ direct: 1, total: 4, online: 1 });
    expect(alpha.children?.map((c) => c.key)).toEqual(['alpha|', 'alpha|b']);
    expect(alpha.children?.[1]).toMatchObject({ name: 'b', total: 2, online: 1, children: undefined });
  });

  it('is empty for an account without agents (null)', () => {
    expect(toGroupNodes(null)).toEqual([]);
    expect(agentsInTree(null)).toEqual([]);
  });

  it('lists every path and every agent once', () => {
    expect(allGroupPaths(toGroupNodes(tree))).toEqual(['unassigned', 'alpha', 'alpha|', 'alpha|b', 'zeta']);
    expect(agentsInTree(tree).map((a) => a.Id).sort()).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it.each([
    [' Europe | Berlin ', { ok: true, path: 'Europe|Berlin' }],
    ['A||C', { ok: false }],
    ['|B', { ok: false }],
    ['', { ok: false }],
  ])('normalises the typed path %j', (input, expected) => {
    expect(normaliseGroupPath(input)).toMatchObject(expected);
  });
});
