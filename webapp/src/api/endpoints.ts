// Typed calls for every route the console uses, grouped by area.
import { api, seg, type ApiClient } from './client';
import type {
  Account,
  Agent,
  Connection,
  EventRecord,
  GroupTree,
  NotificationRecord,
  Pager,
  PermissionDescription,
  RemoteRequest,
  Report,
  Roles,
  ServerConfig,
  ServerInfo,
  Statistic,
  UpdateOffer,
  User,
} from './types';

export interface ListParams {
  page?: number;
  count?: number;
  search?: string;
  order?: string;
  group?: string;
}

function list(params: ListParams) {
  return {
    page: params.page,
    count: params.count,
    search: params.search,
    order: params.order,
    group: params.group,
  };
}

export function makeEndpoints(client: ApiClient) {
  return {
    // Session
    signIn(login: string, password: string): Promise<User> {
      // The credentials travel in the form body, never in the address, so
      // that they do not end up in logs or the browser history.
      const form = new URLSearchParams({ a123: login, a321: password });
      return client.request<User>('POST', '/auth', { form, skipAuthRedirect: true });
    },
    me: () => client.get<User>('/user'),
    saveMe: (user: Partial<User>) => client.post<User>('/user', user),

    // Dashboard
    overview: () => client.get<Report>('/report/overview'),
    notifications: (count = 50) => client.get<NotificationRecord[] | null>('/notifications', { query: { count } }),
    closeNotification: (id: number) => client.del<NotificationRecord>(`/notifications/${seg(id)}`),

    // Agents
    agents: (params: ListParams) => client.get<Pager<Agent>>('/agents', { query: list(params) }),
    groupedAgents: () => client.get<GroupTree>('/groups/agents'),
    deleteAgent: (id: number) => client.del<string>(`/agents/${seg(id)}`),
    setAgentNote: (id: number, note: string) => client.post<Agent>(`/agents/${seg(id)}/note`, { Note: note }),
    setAgentGroup: (id: number, group: string) => client.put<Agent>(`/agents/${seg(id)}/group/${seg(group)}`),
    clearAgentGroup: (id: number) => client.del<Agent>(`/agents/${seg(id)}/group`),
    moveAgent: (id: number, account: string) => client.put<Agent>(`/agents/${seg(id)}/account/${seg(account)}`),
    agentSettings: (id: number) => client.get<Record<string, unknown> | null>(`/agents/${seg(id)}/settings`),
    saveAgentSettings: (id: number, settings: Record<string, unknown>) =>
      client.post<Record<string, unknown> | null>(`/agents/${seg(id)}/settings`, settings),
    agentStatistics: (id: number, start?: string, end?: string) =>
      client.get<Statistic[] | null>(
        start && end
          ? `/agents/${seg(id)}/statistics/${seg(start)}/${seg(end)}`
          : `/agents/${seg(id)}/statistics`,
      ),
    agentConnections: (id: number) => client.get<Connection[] | null>(`/agents/${seg(id)}/connections`),
    linkAgentConnection: (id: number, connectionId: number) =>
      client.put<string>(`/agents/${seg(id)}/connections/${seg(connectionId)}`),
    unlinkAgentConnection: (id: number, connectionId: number) =>
      client.del<string>(`/agents/${seg(id)}/connections/${seg(connectionId)}`),
    command: (id: number, command: string, arg?: string) =>
      client.get<string>(`/agents/${seg(id)}/${seg(command)}${arg !== undefined ? `/${seg(arg)}` : ''}`),
    remote: (id: number, request: RemoteRequest) => client.put<string>(`/agents/${seg(id)}/remote`, request),
    uploadCertificate: (id: number, file: File) => {
      const form = new FormData();
      form.append('file', file, file.name);
      return client.request<string>('POST', `/agents/${seg(id)}/uploadcertificate`, { form });
    },
    deleteCertificate: (id: number, name: string) =>
      client.del<string>(`/agents/${seg(id)}/delcertificate/${seg(name)}`),
    availableUpdates: (release: string, version: string) =>
      client.get<UpdateOffer[] | null>('/updates/available', { query: { release, version } }),
    updateAgent: (id: number, version: string) => client.get<string>(`/agents/${seg(id)}/update/${seg(version)}`),

    // Groups
    groupSettings: (group: string) => client.get<Record<string, unknown> | null>(`/groups/${seg(group)}/settings`),
    saveGroupSettings: (group: string, settings: Record<string, unknown>) =>
      client.put<string>(`/groups/${seg(group)}/settings`, settings),
    groupConnections: (group: string) => client.get<number[] | null>(`/groups/${seg(group)}/connections`),
    addGroupConnection: (group: string, connectionId: number) =>
      client.put<string>(`/groups/${seg(group)}/connections/${seg(connectionId)}`),
    removeGroupConnection: (group: string, connectionId: number) =>
      client.del<string>(`/groups/${seg(group)}/connections/${seg(connectionId)}`),
    clearGroupConnections: (group: string) => client.del<string>(`/groups/${seg(group)}/connections`),

    // Connections
    connections: (params: ListParams) => client.get<Pager<Connection>>('/connections', { query: list(params) }),
    createConnection: (c: Partial<Connection>) => client.post<Connection>('/connections', c),
    saveConnection: (id: number, c: Partial<Connection>) => client.post<Connection>(`/connections/${seg(id)}`, c),
    deleteConnection: (id: number) => client.del<string>(`/connections/${seg(id)}`),
    connectionAgents: (id: number) => client.get<Agent[] | null>(`/connections/${seg(id)}/agents`),
    unassignedConnections: () => client.get<Connection[] | null>('/connections/unassigned'),
    deleteUnassignedConnections: () => client.del<Connection[] | null>('/connections/unassigned'),

    // Accounts
    accounts: (params: ListParams) => client.get<Pager<Account>>('/accounts', { query: list(params) }),
    createAccount: (a: Partial<Account>) => client.post<Account>('/accounts', a),
    saveAccount: (id: string, a: Partial<Account>) => client.post<Account>(`/accounts/${seg(id)}`, a),
    deleteAccount: (id: string) => client.del<string>(`/accounts/${seg(id)}`),

    // Users and roles
    users: (params: ListParams) => client.get<Pager<User>>('/users', { query: list(params) }),
    createUser: (u: Partial<User>) => client.post<User>('/users', u),
    saveUser: (login: string, u: Partial<User>) => client.post<User>(`/users/${seg(login)}`, u),
    deleteUser: (login: string) => client.del<string>(`/users/${seg(login)}`),
    setUserState: (login: string, enabled: boolean) =>
      client.put<User>(`/users/${seg(login)}/state/${enabled ? 'enable' : 'disable'}`),
    setUserRole: (login: string, role: string) =>
      role
        ? client.put<User>(`/users/${seg(login)}/role/${seg(role)}`)
        : client.del<User>(`/users/${seg(login)}/role`),
    setUserLevel: (login: string, level: number) => client.put<User>(`/users/${seg(login)}/level/${seg(level)}`),
    setUserAccount: (login: string, account: string) =>
      client.put<User>(`/users/${seg(login)}/account/${seg(account)}`),
    roles: () => client.get<Roles | null>('/roles'),
    // The same, asked at sign-in by every operator: a refusal only means the
    // role lacks "Managing Users".
    probeRoles: () => client.get<Roles | null>('/roles', { quietForbidden: true }),
    saveRole: (name: string, permissions: number[]) => client.post<Roles | null>(`/roles/${seg(name)}`, permissions),
    deleteRole: (name: string) => client.del<Roles | null>(`/roles/${seg(name)}`),
    permissions: () => client.get<PermissionDescription[] | null>('/permissions'),

    // Service
    info: () => client.get<ServerInfo>('/info'),
    config: () => client.get<ServerConfig>('/config'),
    saveConfig: (changes: ServerConfig) => client.post<string>('/config', changes),
    logs: () => client.get<string>('/logs'),
    events: (count: number) => client.get<EventRecord[] | null>('/events', { query: { count } }),
  };
}

export type Endpoints = ReturnType<typeof makeEndpoints>;
export const endpoints = makeEndpoints(api);
