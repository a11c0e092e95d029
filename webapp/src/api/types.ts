// Records as the server writes them. Keys are the server's field names.

export interface Pager<T> {
  Total: number;
  Page: number;
  Count: number;
  Data: T[] | null;
}

export interface Account {
  Id: string;
  Name: string;
  Note: string;
  CreatedDate?: string;
  UpdatedDate?: string;
}

export type ServiceLevel = 10 | 90;

export interface User {
  Login: string;
  AccountId?: string;
  Password?: string;
  Email: string;
  Phone: string;
  Name: string;
  Role: string;
  Enabled: boolean;
  Level: number;
  UpdatedDate?: string;
  CreatedDate?: string;
  Accounts?: (Account | null)[] | null;
}

export interface AgentStats {
  Mem: number;
  CPU: number;
  System?: string;
  Raw?: string;
}

export interface Agent {
  Id: number;
  AccountId?: string;
  Name: string;
  Note: string;
  Serial: string;
  MacAddress: string;
  Version: string;
  Online: boolean;
  CreatedDate: string;
  UpdatedDate: string;
  Stats: AgentStats;
  Group?: string;
}

export interface GroupBody {
  Name: string;
  Groups?: Record<string, GroupBody> | null;
  Agents?: Agent[] | null;
}

export type GroupTree = Record<string, GroupBody> | null;

export interface Connection {
  Id: number;
  AccountId?: string;
  Name: string;
  Type: string;
  Address: string;
  Enabled: boolean;
  AccountSaved: boolean;
  AccountUsername: string;
  AccountPassword: string;
  AccountDomain: string;
  AutoConnect: boolean;
  Note: string;
  Extra: Record<string, unknown> | null;
  CreatedDate?: string;
  UpdatedDate?: string;
  Custom: boolean;
}

export interface RemoteRequest {
  Timeout: number;
  Title: string;
  Text: string;
  Type: number;
}

export interface Statistic {
  Id: number;
  AgentId: number;
  Type: number;
  Details: AgentStats | null;
  CreatedDate: string;
}

export interface EventRecord {
  AccountId: string;
  Id: number;
  Type: number;
  Source: string;
  Message: string;
  CreatedDate: string;
}

export interface NotificationRecord {
  Id: number;
  AgentId: number;
  Type: number;
  Level: number;
  Message: string;
  Done: boolean;
  CreatedDate: string;
}

export interface Report {
  Total: number;
  Online: number;
  Systems: { Windows: number; Linux: number; Android: number; Unknown: number };
  Incidents: { Total: number; High: number; Normal: number; Low: number };
}

export interface PermissionDescription {
  Name: string;
  Description: string;
  Value: number;
}

export type Roles = Record<string, number[] | null>;

export interface ServerInfo {
  ID: string;
  Type: string;
  Version: string;
}

export type ServerConfig = Record<string, unknown>;

// The support server's update offers are passed through unread by the
// server; the console reads the fields it knows and shows the rest as text.
export type UpdateOffer = Record<string, unknown>;
