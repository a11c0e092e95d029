import { Card, Tabs } from 'antd';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useFlags } from '../../auth/session';
import { PageHeader } from '../../components/PageHeader';
import { AccountsTab } from './AccountsTab';
import { RolesTab } from './RolesTab';
import { UsersTab } from './UsersTab';

export default function ManagementPage({ tab }: { tab: 'users' | 'accounts' }) {
  const flags = useFlags();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const active = tab === 'accounts' ? (flags.top ? 'accounts' : 'users') : params.get('tab') === 'roles' ? 'roles' : 'users';

  return (
    <div className="tx-page">
      <PageHeader title="Users & accounts" subtitle="Operators of the selected account, their roles, and the accounts themselves" />
      <Card styles={{ body: { paddingTop: 4 } }}>
        {/* Each tab loads afresh when shown: a role added on one tab is then offered on the others. */}
        <Tabs
          destroyOnHidden
          activeKey={active}
          onChange={(key) => navigate(key === 'accounts' ? '/accounts' : key === 'roles' ? '/users?tab=roles' : '/users')}
          items={[
            { key: 'users', label: 'Users', children: <UsersTab /> },
            ...(flags.manageUsers ? [{ key: 'roles', label: 'Roles', children: <RolesTab /> }] : []),
            ...(flags.top ? [{ key: 'accounts', label: 'Accounts', children: <AccountsTab /> }] : []),
          ]}
        />
      </Card>
    </div>
  );
}
