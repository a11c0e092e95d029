// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computeFlags, deniedFromError, permissionForRoute, rolePermissionsOf } from './permissions';

const none = new Set<number>();

describe('computeFlags', () => {
  it('gives a level-90 operator everything, whatever the role', () => {
    const f = computeFlags({ level: 90, rolePermissions: [], denied: new Set([1, 7]) });
    expect(f.top && f.exact).toBe(true);
    expect([f.manageAgents, f.controlAgents, f.powerAgents, f.updateAgents, f.readEvents, f.manageConnections, f.manageUsers, f.handleNotifications]).toEqual(Array(8).fill(true));
  });

  it('follows the role exactly when its permissions could be read', () => {
    const f = computeFlags({ level: 10, rolePermissions: [3, 7], denied: none });
    expect(f).toMatchObject({ top: false, exact: true, powerAgents: true, manageUsers: true, manageAgents: false, readEvents: false, handleNotifications: false });
  });

  it('without readable roles, knows only that "Managing Users" is missing and shows the rest', () => {
    const f = computeFlags({ level: 10, rolePermissions: null, denied: none });
    expect(f).toMatchObject({ exact: false, manageUsers: false, manageAgents: true, powerAgents: true, handleNotifications: true });
  });

  it('hides what a route has refused during the session', () => {
    const f = computeFlags({ level: 10, rolePermissions: null, denied: new Set([8, 3]) });
    expect(f).toMatchObject({ handleNotifications: false, powerAgents: false, manageAgents: true });
  });

  it('reads a role of the roles map, empty for none or an unknown role', () => {
    expect(rolePermissionsOf({ ops: [1, 2], x: null }, 'ops')).toEqual([1, 2]);
    expect(rolePermissionsOf({ x: null }, 'x')).toEqual([]);
    expect(rolePermissionsOf({ ops: [1] }, '')).toEqual([]);
    expect(rolePermissionsOf(null, 'ops')).toEqual([]);
  });
});

describe('permissionForRoute', () => {
  it.each([
    ['GET', '/users', null],
    ['POST', '/users', 7],
    ['POST', '/users/bob', 7],
    ['PUT', '/users/bob/state/enable', 7],
    ['DELETE', '/users/bob/role', 7],
    ['PUT', '/users/bob/level/90', null],
    ['PUT', '/users/bob/account/a', null],
    ['GET', '/roles', 7],
    ['POST', '/roles/ops', 7],
    ['GET', '/permissions', 7],
    ['GET', '/notifications?count=10', 8],
    ['DELETE', '/notifications/5', 8],
    ['GET', '/events', 5],
    ['GET', '/updates/available', 4],
    ['GET', '/groups/agents', null],
    ['GET', '/groups/A%7CB/settings', null],
    ['PUT', '/groups/A%7CB/settings', 2],
    ['PUT', '/groups/A/connections/100000', 6],
    ['DELETE', '/groups/A/connections', 6],
    ['GET', '/connections', null],
    ['POST', '/connections', 6],
    ['DELETE', '/connections/unassigned', 6],
    ['GET', '/connections/5/agents', null],
    ['GET', '/agents', null],
    ['DELETE', '/agents/1', 1],
    ['GET', '/agents/1/restart', 3],
    ['PUT', '/agents/1/remote', 3],
    ['PUT', '/agents/1/group/A', 1],
    ['DELETE', '/agents/1/group', 1],
    ['PUT', '/agents/1/account/a', null],
    ['GET', '/agents/1/settings', null],
    ['POST', '/agents/1/settings', 2],
    ['POST', '/agents/1/note', 1],
    ['GET', '/agents/1/statistics/a/b', null],
    ['GET', '/agents/1/connections', null],
    ['PUT', '/agents/1/connections/9', 6],
    ['GET', '/agents/1/update/1.0', 3],
    ['POST', '/agents/1/uploadcertificate', 3],
    ['GET', '/report/overview', null],
  ])('%s %s needs %s', (method, path, expected) => {
    expect(permissionForRoute(method, path)).toBe(expected);
  });

  it('records a refusal only for "incorrect access"', () => {
    expect(deniedFromError(403, 'incorrect access', 'GET', '/events')).toBe(5);
    expect(deniedFromError(403, 'forbidden access', 'GET', '/events')).toBeNull();
    expect(deniedFromError(401, 'incorrect access', 'GET', '/events')).toBeNull();
  });
});
