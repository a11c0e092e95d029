import { DeleteOutlined, EditOutlined, PlusOutlined, ReloadOutlined, SearchOutlined } from '@ant-design/icons';
import { App, Button, Col, Form, Input, Modal, Popconfirm, Row, Select, Space, Switch, Table, Tag, Tooltip, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { User } from '../../api/types';
import { useSession } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { useDebounced } from '../../hooks/useDebounced';
import { useRemote } from '../../hooks/useRemote';
import { formatDateTime, formatRelative } from '../../lib/format';
import { serverPaging, sortOrderFor } from '../../lib/table';
import { LEVELS, loginProblem, normaliseLogin, passwordProblem } from '../../lib/users';

export const USERS_REFRESH_MS = 20_000;

interface UserFormValues {
  Login: string;
  Password: string;
  Confirm: string;
  Name: string;
  Email: string;
  Phone: string;
  Role: string;
  Level: number;
  Account: string;
}

function UserForm({ user, roles, onClose, onSaved, open }: { user: User | null; roles: string[]; open: boolean; onClose: () => void; onSaved: () => void }) {
  const { message } = App.useApp();
  const { flags, accounts, accountId } = useSession();
  const [form] = Form.useForm<UserFormValues>();
  const [saving, setSaving] = useState(false);
  const editing = user !== null;

  useEffect(() => {
    if (!open) return;
    form.resetFields();
    form.setFieldsValue({
      Login: user?.Login ?? '',
      Password: '',
      Confirm: '',
      Name: user?.Name ?? '',
      Email: user?.Email ?? '',
      Phone: user?.Phone ?? '',
      Role: user?.Role ?? '',
      Level: user?.Level ?? 10,
      Account: accountId ?? '',
    });
  }, [open, user, form, accountId]);

  const submit = async () => {
    let v: UserFormValues;
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setSaving(true);
    try {
      if (!user) {
        await endpoints.createUser({ Login: normaliseLogin(v.Login), Password: v.Password, Name: v.Name, Email: v.Email, Phone: v.Phone, Role: v.Role });
        message.success(`User ${normaliseLogin(v.Login)} created`);
      } else {
        // An empty password keeps the current one.
        await endpoints.saveUser(user.Login, { Login: user.Login, Name: v.Name, Email: v.Email, Phone: v.Phone, Password: v.Password });
        if (flags.manageUsers && (v.Role ?? '') !== (user.Role ?? '')) await endpoints.setUserRole(user.Login, v.Role ?? '');
        if (flags.top && v.Level !== user.Level) await endpoints.setUserLevel(user.Login, v.Level);
        if (flags.top && v.Account && v.Account !== accountId) await endpoints.setUserAccount(user.Login, v.Account);
        message.success(`User ${user.Login} saved`);
      }
      onSaved();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  const roleOptions = [{ value: '', label: 'No role' }, ...roles.map((r) => ({ value: r, label: r }))];
  return (
    <Modal open={open} title={editing ? `Edit user — ${user?.Login}` : 'New user'} onCancel={onClose} onOk={submit} okText={editing ? 'Save' : 'Create'} confirmLoading={saving} width={640} destroyOnHidden forceRender>
      <Form<UserFormValues> form={form} layout="vertical" requiredMark="optional" onFinish={submit}>
        <Row gutter={16}>
          <Col span={12}>
            <Form.Item
              name="Login"
              label="Login"
              rules={editing ? [] : [{ validator: async (_, value: string) => { const p = loginProblem(value ?? ''); if (p) throw new Error(p); } }]}
              extra={editing ? undefined : 'Stored in lower case'}
              required={!editing}
            >
              <Input disabled={editing} autoFocus={!editing} autoComplete="off" />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item name="Name" label="Display name">
              <Input autoFocus={editing} />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item name="Email" label="E-mail" rules={[{ type: 'email', message: 'Enter a valid e-mail address' }]}>
              <Input type="email" />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item name="Phone" label="Phone">
              <Input type="tel" />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item
              name="Password"
              label={editing ? 'New password' : 'Password'}
              extra={editing ? 'Leave empty to keep the current password' : undefined}
              required={!editing}
              rules={[{ validator: async (_, value: string) => { const p = passwordProblem(value ?? '', { required: !editing }); if (p) throw new Error(p); } }]}
            >
              <Input.Password autoComplete="new-password" />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item
              name="Confirm"
              label="Repeat password"
              dependencies={['Password']}
              rules={[({ getFieldValue }) => ({ validator: async (_, value: string) => { if ((value ?? '') !== (getFieldValue('Password') ?? '')) throw new Error('The passwords differ'); } })]}
            >
              <Input.Password autoComplete="new-password" />
            </Form.Item>
          </Col>
          <Col span={12}>
            <Form.Item name="Role" label="Role">
              <Select options={roleOptions} disabled={!flags.manageUsers} showSearch />
            </Form.Item>
          </Col>
          {editing && flags.top && (
            <>
              <Col span={12}>
                <Form.Item name="Level" label="Service level">
                  <Select options={LEVELS} disabled={user?.Login === 'admin'} />
                </Form.Item>
              </Col>
              <Col span={24}>
                <Form.Item name="Account" label="Account" extra="Moving the user takes it out of this account; its role name is then looked up in the new account.">
                  <Select options={accounts.map((a) => ({ value: a.Id, label: a.Name || a.Id }))} showSearch optionFilterProp="label" />
                </Form.Item>
              </Col>
            </>
          )}
        </Row>
        {/* Enter in a field submits, as in any form. */}
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </Form>
    </Modal>
  );
}

export function UsersTab() {
  const { message } = App.useApp();
  const { flags, user: me } = useSession();
  const [page, setPage] = useState(1);
  const [count, setCount] = useState(20);
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText.trim());
  const [order, setOrder] = useState('');
  const [role, setRole] = useState<string | null>(null);
  const [editing, setEditing] = useState<User | null>(null);
  const [creating, setCreating] = useState(false);
  useEffect(() => setPage(1), [search, role]);

  const list = useRemote(() => endpoints.users({ page, count, search, order, group: role ?? undefined }), [page, count, search, order, role], { interval: USERS_REFRESH_MS });
  const roles = useRemote(() => endpoints.roles(), [], { enabled: flags.manageUsers });
  const roleNames = Object.keys(roles.data ?? {}).sort();

  const act = async (what: () => Promise<unknown>, done: string) => {
    try {
      await what();
      message.success(done);
      void list.reload();
    } catch (err) {
      message.error(describeError(err));
    }
  };

  const columns: ColumnsType<User> = [
    {
      title: 'Login',
      key: 'login',
      dataIndex: 'Login',
      sorter: true,
      sortOrder: sortOrderFor(order, 'login'),
      render: (l: string) => (
        <Space>
          <Typography.Text strong>{l}</Typography.Text>
          {l === me?.Login && <Tag color="blue">you</Tag>}
        </Space>
      ),
    },
    { title: 'Name', key: 'name', dataIndex: 'Name', sorter: true, sortOrder: sortOrderFor(order, 'name'), ellipsis: true },
    { title: 'E-mail', key: 'email', dataIndex: 'Email', sorter: true, sortOrder: sortOrderFor(order, 'email'), ellipsis: true },
    { title: 'Phone', key: 'phone', dataIndex: 'Phone', width: 140, ellipsis: true },
    { title: 'Role', key: 'role', dataIndex: 'Role', width: 130, render: (r: string) => (r ? <Tag color="geekblue">{r}</Tag> : <Typography.Text type="secondary">none</Typography.Text>) },
    { title: 'Level', key: 'level', dataIndex: 'Level', width: 80, render: (l: number) => (l >= 90 ? <Tag color="gold">90</Tag> : <Tag>{l}</Tag>) },
    {
      title: 'Enabled',
      key: 'enabled',
      dataIndex: 'Enabled',
      width: 90,
      render: (enabled: boolean, u) =>
        flags.manageUsers && u.Login !== 'admin' && u.Login !== me?.Login ? (
          <Popconfirm
            title={enabled ? `Disable ${u.Login}?` : `Enable ${u.Login}?`}
            description={enabled ? 'The user is refused on every page until enabled again.' : undefined}
            okText={enabled ? 'Disable' : 'Enable'}
            onConfirm={() => act(() => endpoints.setUserState(u.Login, !enabled), enabled ? 'User disabled' : 'User enabled')}
          >
            <Switch checked={enabled} size="small" aria-label={`${u.Login} enabled`} />
          </Popconfirm>
        ) : (
          <Switch checked={enabled} size="small" disabled aria-label={`${u.Login} enabled`} />
        ),
    },
    { title: 'Created', key: 'createddate', dataIndex: 'CreatedDate', width: 120, sorter: true, sortOrder: sortOrderFor(order, 'createddate'), render: (d: string) => <Tooltip title={formatDateTime(d)}>{formatRelative(d)}</Tooltip> },
    {
      title: '',
      key: 'actions',
      width: 96,
      align: 'right',
      render: (_, u) =>
        flags.manageUsers && (
          <Space size={4}>
            <Button size="small" icon={<EditOutlined />} aria-label={`Edit ${u.Login}`} onClick={() => setEditing(u)} />
            <Popconfirm title={`Delete user ${u.Login}?`} description="Their sessions end at their next request." okText="Delete" okButtonProps={{ danger: true }} onConfirm={() => act(() => endpoints.deleteUser(u.Login), `User ${u.Login} deleted`)} disabled={u.Login === 'admin' || u.Login === me?.Login}>
              <Button size="small" danger icon={<DeleteOutlined />} aria-label={`Delete ${u.Login}`} disabled={u.Login === 'admin' || u.Login === me?.Login} />
            </Popconfirm>
          </Space>
        ),
    },
  ];

  const data = list.data;
  const paging = serverPaging<User>({ page, count, reply: data, setPage, setCount, setOrder });
  return (
    <>
      <div className="tx-table-toolbar">
        <Space wrap>
          <Input allowClear prefix={<SearchOutlined />} placeholder="Search by login, name, e-mail or phone" aria-label="Search users" value={searchText} onChange={(e) => setSearchText(e.target.value)} style={{ width: 320 }} />
          <Select
            allowClear
            aria-label="Filter by role"
            placeholder="Any role"
            style={{ width: 180 }}
            value={role ?? undefined}
            onChange={(v) => setRole(v ?? null)}
            options={roleNames.map((r) => ({ value: r, label: r }))}
            notFoundContent={flags.manageUsers ? 'No roles' : 'Roles are not readable'}
          />
        </Space>
        <Space>
          <Button icon={<ReloadOutlined spin={list.refreshing && !list.loading} />} onClick={() => void list.reload()}>Refresh</Button>
          {flags.manageUsers && (
            <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
              New user
            </Button>
          )}
        </Space>
      </div>
      {list.error !== undefined && <ErrorState error={list.error} onRetry={list.reload} compact={data !== undefined} />}
      <Table<User>
        rowKey="Login"
        size="middle"
        columns={columns}
        dataSource={data?.Data ?? []}
        loading={list.loading}
        scroll={{ x: 1000 }}
        locale={{ emptyText: search || role ? 'No user matches' : 'No users in this account' }}
        {...paging}
      />
      <UserForm
        open={creating || editing !== null}
        user={editing}
        roles={roleNames}
        onClose={() => {
          setCreating(false);
          setEditing(null);
        }}
        onSaved={() => {
          setCreating(false);
          setEditing(null);
          void list.reload();
        }}
      />
    </>
  );
}
