import { DeleteOutlined, EditOutlined, PlusOutlined, SearchOutlined } from '@ant-design/icons';
import { Alert, App, Button, Form, Input, Modal, Popconfirm, Space, Table, Tag, Tooltip, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Account } from '../../api/types';
import { useSession } from '../../auth/session';
import { ErrorState } from '../../components/ErrorState';
import { useDebounced } from '../../hooks/useDebounced';
import { useRemote } from '../../hooks/useRemote';
import { formatDateTime, formatRelative } from '../../lib/format';
import { serverPaging, sortOrderFor } from '../../lib/table';

function AccountForm({ account, open, onClose, onSaved }: { account: Account | null; open: boolean; onClose: () => void; onSaved: () => void }) {
  const { message } = App.useApp();
  const [form] = Form.useForm<{ Name: string; Note: string }>();
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (open) form.setFieldsValue({ Name: account?.Name ?? '', Note: account?.Note ?? '' });
  }, [open, account, form]);

  const submit = async () => {
    let v: { Name: string; Note: string };
    try {
      v = await form.validateFields();
    } catch {
      return;
    }
    setSaving(true);
    try {
      if (account) await endpoints.saveAccount(account.Id, { Name: v.Name.trim(), Note: v.Note ?? '' });
      else await endpoints.createAccount({ Name: v.Name.trim(), Note: v.Note ?? '' });
      message.success(account ? 'Account saved' : 'Account created');
      onSaved();
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open={open} title={account ? `Edit account — ${account.Name}` : 'New account'} onCancel={onClose} onOk={submit} okText={account ? 'Save' : 'Create'} confirmLoading={saving} destroyOnHidden forceRender>
      <Form form={form} layout="vertical" onFinish={submit}>
        <Form.Item name="Name" label="Name" rules={[{ required: true, whitespace: true, message: 'Enter a name' }]}>
          <Input autoFocus maxLength={200} />
        </Form.Item>
        <Form.Item name="Note" label="Note">
          <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} maxLength={1000} />
        </Form.Item>
        {/* Enter in a field submits, as in any form. */}
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </Form>
    </Modal>
  );
}

export function AccountsTab() {
  const { message } = App.useApp();
  const { flags, accountId, refreshUser } = useSession();
  const [page, setPage] = useState(1);
  const [count, setCount] = useState(20);
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText.trim());
  const [order, setOrder] = useState('');
  const [editing, setEditing] = useState<Account | null>(null);
  const [creating, setCreating] = useState(false);
  useEffect(() => setPage(1), [search]);
  const list = useRemote(() => endpoints.accounts({ page, count, search, order }), [page, count, search, order], { enabled: flags.top });

  if (!flags.top) return <Alert type="info" showIcon message="Only operators of service level 90 manage accounts." />;

  const changed = async () => {
    await list.reload();
    // The account selector lists the accounts from the signed-in user's record.
    await refreshUser().catch(() => undefined);
  };

  const remove = async (a: Account) => {
    try {
      await endpoints.deleteAccount(a.Id);
      message.success(`Account ${a.Name} deleted`);
      await changed();
    } catch (err) {
      message.error(describeError(err));
    }
  };

  const columns: ColumnsType<Account> = [
    {
      title: 'Name',
      key: 'name',
      dataIndex: 'Name',
      sorter: true,
      sortOrder: sortOrderFor(order, 'name'),
      render: (n: string, a) => (
        <Space>
          <Typography.Text strong>{n || '(no name)'}</Typography.Text>
          {a.Id === accountId && <Tag color="blue">selected</Tag>}
        </Space>
      ),
    },
    { title: 'Id', key: 'id', dataIndex: 'Id', sorter: true, sortOrder: sortOrderFor(order, 'id'), render: (id: string) => <Typography.Text className="tx-mono" copyable>{id}</Typography.Text> },
    { title: 'Note', key: 'note', dataIndex: 'Note', ellipsis: true },
    { title: 'Created', key: 'createddate', dataIndex: 'CreatedDate', width: 130, sorter: true, sortOrder: sortOrderFor(order, 'createddate'), render: (d: string) => <Tooltip title={formatDateTime(d)}>{formatRelative(d)}</Tooltip> },
    {
      title: '',
      key: 'actions',
      width: 96,
      align: 'right',
      render: (_, a) => (
        <Space size={4}>
          <Button size="small" icon={<EditOutlined />} aria-label={`Edit ${a.Name}`} onClick={() => setEditing(a)} />
          <Popconfirm
            title={`Delete account ${a.Name}?`}
            description="Only the account record goes: its users, agents and connections keep pointing at it and disappear from every list."
            okText="Delete"
            okButtonProps={{ danger: true }}
            onConfirm={() => remove(a)}
          >
            <Button size="small" danger icon={<DeleteOutlined />} aria-label={`Delete ${a.Name}`} />
          </Popconfirm>
        </Space>
      ),
    },
  ];
  const data = list.data;
  const paging = serverPaging<Account>({ page, count, reply: data, setPage, setCount, setOrder });
  return (
    <>
      <div className="tx-table-toolbar">
        <Input allowClear prefix={<SearchOutlined />} placeholder="Search by name or id" aria-label="Search accounts" value={searchText} onChange={(e) => setSearchText(e.target.value)} style={{ maxWidth: 320 }} />
        <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
          New account
        </Button>
      </div>
      {list.error !== undefined && <ErrorState error={list.error} onRetry={list.reload} compact={data !== undefined} />}
      <Table<Account>
        rowKey="Id"
        size="middle"
        columns={columns}
        dataSource={data?.Data ?? []}
        loading={list.loading}
        locale={{ emptyText: search ? 'No account matches' : 'No accounts' }}
        {...paging}
      />
      <AccountForm
        open={creating || editing !== null}
        account={editing}
        onClose={() => {
          setCreating(false);
          setEditing(null);
        }}
        onSaved={() => {
          setCreating(false);
          setEditing(null);
          void changed();
        }}
      />
    </>
  );
}
