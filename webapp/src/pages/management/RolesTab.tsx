import { DeleteOutlined, PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, Checkbox, Input, Popconfirm, Space, Table, Tooltip, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { PermissionDescription, Roles } from '../../api/types';
import { useFlags } from '../../auth/session';
import { PERMISSION_NAMES } from '../../auth/permissions';
import { ErrorState } from '../../components/ErrorState';
import { useRemote } from '../../hooks/useRemote';
import { roleNameProblem } from '../../lib/users';

interface RoleRow {
  name: string;
  permissions: number[];
}

// The server's permission table, or the built-in names when it cannot be read.
function permissionColumns(list: PermissionDescription[] | null | undefined): PermissionDescription[] {
  const rows = list && list.length ? [...list] : Object.entries(PERMISSION_NAMES).map(([v, n]) => ({ Value: Number(v), Name: n, Description: '' }));
  return rows.sort((a, b) => a.Value - b.Value);
}

export function togglePermission(list: number[], value: number, on: boolean): number[] {
  const without = list.filter((p) => p !== value);
  return on ? [...without, value].sort((a, b) => a - b) : without;
}

export function RolesTab() {
  const { message } = App.useApp();
  const flags = useFlags();
  const roles = useRemote(() => endpoints.roles(), [], { enabled: flags.manageUsers });
  const permissions = useRemote(() => endpoints.permissions(), [], { enabled: flags.manageUsers });
  const [newName, setNewName] = useState('');
  const [nameError, setNameError] = useState<string | null>(null);
  const [saving, setSaving] = useState<string | null>(null);

  if (!flags.manageUsers) {
    return <Alert type="info" showIcon message="Managing roles needs the permission “Managing Users”." />;
  }

  const rows: RoleRow[] = Object.entries(roles.data ?? {})
    .map(([name, list]) => ({ name, permissions: list ?? [] }))
    .sort((a, b) => a.name.localeCompare(b.name));

  const apply = async (key: string, what: () => Promise<Roles | null>, done: string) => {
    setSaving(key);
    try {
      const updated = await what();
      roles.setData(updated ?? {});
      message.success(done);
      return true;
    } catch (err) {
      message.error(describeError(err));
      return false;
    } finally {
      setSaving(null);
    }
  };

  const create = async () => {
    const problem = roleNameProblem(newName, rows.map((r) => r.name));
    if (problem) {
      setNameError(problem);
      return;
    }
    const name = newName.trim().toLowerCase();
    if (await apply('new', () => endpoints.saveRole(name, []), `Role ${name} created`)) setNewName('');
  };

  const perms = permissionColumns(permissions.data);
  const columns: ColumnsType<RoleRow> = [
    { title: 'Role', dataIndex: 'name', fixed: 'left', width: 160, render: (n: string) => <Typography.Text strong>{n}</Typography.Text> },
    ...perms.map((p) => ({
      title: (
        <Tooltip title={p.Description}>
          <span style={{ fontSize: 12 }}>{p.Name}</span>
        </Tooltip>
      ),
      key: `p${p.Value}`,
      width: 110,
      align: 'center' as const,
      render: (_: unknown, r: RoleRow) => (
        <Checkbox
          aria-label={`${r.name}: ${p.Name}`}
          checked={r.permissions.includes(p.Value)}
          disabled={saving !== null}
          onChange={(e) => apply(r.name, () => endpoints.saveRole(r.name, togglePermission(r.permissions, p.Value, e.target.checked)), `Role ${r.name} saved`)}
        />
      ),
    })),
    {
      title: '',
      key: 'actions',
      width: 60,
      fixed: 'right',
      render: (_, r) => (
        <Popconfirm title={`Delete role ${r.name}?`} description="Users with this role keep its name and lose its permissions." okText="Delete" okButtonProps={{ danger: true }} onConfirm={() => apply(`del-${r.name}`, () => endpoints.deleteRole(r.name), `Role ${r.name} deleted`)}>
          <Button size="small" danger icon={<DeleteOutlined />} aria-label={`Delete role ${r.name}`} />
        </Popconfirm>
      ),
    },
  ];

  return (
    <>
      <div className="tx-table-toolbar">
        <Space.Compact>
          <Input
            aria-label="New role name"
            placeholder="New role name"
            value={newName}
            status={nameError ? 'error' : undefined}
            onChange={(e) => {
              setNewName(e.target.value);
              setNameError(null);
            }}
            onPressEnter={create}
            style={{ width: 240 }}
          />
          <Button type="primary" icon={<PlusOutlined />} onClick={create} loading={saving === 'new'}>
            Add role
          </Button>
        </Space.Compact>
        <Typography.Text type="secondary">Changes are saved as you tick. Role names are stored in lower case.</Typography.Text>
      </div>
      {nameError && <Typography.Text type="danger">{nameError}</Typography.Text>}
      {(roles.error ?? permissions.error) !== undefined && <ErrorState error={roles.error ?? permissions.error} onRetry={() => { void roles.reload(); void permissions.reload(); }} />}
      <Table<RoleRow> rowKey="name" size="middle" columns={columns} dataSource={rows} loading={roles.loading} pagination={false} scroll={{ x: 1200 }} locale={{ emptyText: 'No roles in this account yet' }} />
    </>
  );
}
