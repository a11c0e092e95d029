// What the signed-in operator may do, worked out in one place.
//
// The server decides every request; these flags only decide which controls
// the console shows. Their sources:
//  - Level 90 passes every permission check, so such an operator gets every flag.
//  - Below level 90 the role's permission list is readable only through
//    GET /roles, which itself needs "Managing Users" (7). When that call
//    succeeds the flags are exact.
//  - When it is refused, the console does not probe other routes to guess.
//    Permission 7 is known to be missing; every other permission stays
//    "unknown" and its controls are shown, so the operator is never locked
//    out of something the role allows. When a route then answers
//    403 "incorrect access", the permission that route needs is recorded as
//    denied for the rest of the session (deniedFromError below): the
//    operator sees a clear message once and the control disappears.

export const PERMISSIONS = {
  ManagingAgents: 1,
  ControlAgents: 2,
  PowerAgents: 3,
  UpdateAgents: 4,
  ReadEvents: 5,
  ManagingConnections: 6,
  ManagingUsers: 7,
  HandlingNotifications: 8,
} as const;

export const PERMISSION_NAMES: Record<number, string> = {
  1: 'Managing Agents',
  2: 'Control Agents',
  3: 'Power Agents',
  4: 'Update Agents',
  5: 'Read Events',
  6: 'Managing Connections',
  7: 'Managing Users',
  8: 'Handling Notifications',
};

export const TOP_LEVEL = 90;

export interface Flags {
  // Level 90: accounts, levels, moving records between accounts, service page.
  top: boolean;
  // True when the role's permissions were read, false when they are guessed.
  exact: boolean;
  manageAgents: boolean;
  controlAgents: boolean;
  powerAgents: boolean;
  updateAgents: boolean;
  readEvents: boolean;
  manageConnections: boolean;
  manageUsers: boolean;
  handleNotifications: boolean;
}

export interface PermissionSource {
  level: number;
  // The role's permissions when GET /roles could be read, else null.
  rolePermissions: number[] | null;
  // Permissions that a route refused during this session.
  denied: ReadonlySet<number>;
}

export function computeFlags({ level, rolePermissions, denied }: PermissionSource): Flags {
  const top = level >= TOP_LEVEL;
  const exact = top || rolePermissions !== null;
  const has = (p: number): boolean => {
    if (top) return true;
    if (denied.has(p)) return false;
    if (rolePermissions !== null) return rolePermissions.includes(p);
    return p !== PERMISSIONS.ManagingUsers;
  };
  return {
    top,
    exact,
    manageAgents: has(PERMISSIONS.ManagingAgents),
    controlAgents: has(PERMISSIONS.ControlAgents),
    powerAgents: has(PERMISSIONS.PowerAgents),
    updateAgents: has(PERMISSIONS.UpdateAgents),
    readEvents: has(PERMISSIONS.ReadEvents),
    manageConnections: has(PERMISSIONS.ManagingConnections),
    manageUsers: has(PERMISSIONS.ManagingUsers),
    handleNotifications: has(PERMISSIONS.HandlingNotifications),
  };
}

export function rolePermissionsOf(roles: Record<string, number[] | null> | null, role: string): number[] {
  if (!roles || !role) return [];
  return roles[role] ?? [];
}

// The permission that guards a route, as the server's route table sets it;
// null for routes that need only a session or a level.
export function permissionForRoute(method: string, path: string): number | null {
  const m = method.toUpperCase();
  const p = path.split('?')[0].replace(/\/+$/, '');
  const parts = p.split('/').filter(Boolean);
  const [area, second, third, fourth] = parts;
  switch (area) {
    case 'users':
      if (parts.length === 1) return m === 'POST' ? 7 : null;
      if (third === 'level' || third === 'account') return null;
      return 7;
    case 'roles':
    case 'permissions':
      return 7;
    case 'notifications':
      return 8;
    case 'events':
      return 5;
    case 'updates':
      return 4;
    case 'groups':
      if (second === 'agents' || second === 'users' || m === 'GET') return null;
      if (third === 'settings') return 2;
      if (third === 'connections') return 6;
      return null;
    case 'connections':
      if (m === 'GET') return null;
      if (third === 'account') return null;
      return 6;
    case 'agents': {
      if (parts.length === 1) return null;
      if (parts.length === 2) return m === 'DELETE' ? 1 : 3;
      if (third === 'group' && ((m === 'PUT' && fourth !== undefined) || (m === 'DELETE' && fourth === undefined)))
        return 1;
      if (third === 'account' && m === 'PUT' && fourth !== undefined) return null;
      if (third === 'settings' && parts.length === 3 && (m === 'GET' || m === 'POST')) return m === 'POST' ? 2 : null;
      if (third === 'statistics' && m === 'GET') return null;
      if (third === 'note' && m === 'POST' && parts.length === 3) return 1;
      if (third === 'connections' && parts.length === 3 && m === 'GET') return null;
      if (third === 'connections' && parts.length === 4 && (m === 'PUT' || m === 'DELETE')) return 6;
      return parts.length <= 4 ? 3 : null;
    }
    default:
      return null;
  }
}

// The permission a 403 "incorrect access" reply proves missing, or null.
export function deniedFromError(status: number, text: string, method: string, path: string): number | null {
  if (status !== 403 || text !== 'incorrect access') return null;
  return permissionForRoute(method, path);
}
