import {
  ApiOutlined,
  DashboardOutlined,
  DesktopOutlined,
  LogoutOutlined,
  MenuFoldOutlined,
  MenuUnfoldOutlined,
  SettingOutlined,
  TeamOutlined,
  ToolOutlined,
  UserOutlined,
} from '@ant-design/icons';
import { Avatar, Button, Dropdown, Layout, Menu, Select, Space, Tag, Tooltip, Typography } from 'antd';
import { useState, type ReactNode } from 'react';
import { Link, useLocation, useNavigate } from 'react-router-dom';
import logoUrl from '../assets/logo.svg';
import { useSession } from '../auth/session';

const { Header, Sider, Content } = Layout;

export const SIGN_OUT_HREF = '/api/v1/exit';

function selectedKey(pathname: string): string {
  if (pathname === '/' || pathname.startsWith('/agents')) return '/agents';
  if (pathname.startsWith('/users') || pathname.startsWith('/accounts')) return '/users';
  return '/' + (pathname.split('/')[1] ?? '');
}

export function AccountSelector() {
  const { accounts, accountId, selectAccount, flags } = useSession();
  if (accounts.length === 0) return null;
  if (accounts.length === 1 && !flags.top) {
    return (
      <Tooltip title="Account">
        <Tag color="blue" style={{ marginInlineEnd: 0 }}>
          {accounts[0].Name || accounts[0].Id}
        </Tag>
      </Tooltip>
    );
  }
  return (
    <Select
      aria-label="Account"
      value={accountId ?? undefined}
      onChange={selectAccount}
      style={{ minWidth: 220 }}
      showSearch
      optionFilterProp="label"
      options={accounts.map((a) => ({ value: a.Id, label: a.Name || a.Id }))}
    />
  );
}

export function AppLayout({ children }: { children: ReactNode }) {
  const { user, flags } = useSession();
  const location = useLocation();
  const navigate = useNavigate();
  // Narrow screens (1280 wide) give the tables the room of the menu labels.
  const [collapsed, setCollapsed] = useState(() => typeof window !== 'undefined' && window.innerWidth < 1440);

  const items = [
    { key: '/dashboard', icon: <DashboardOutlined />, label: <Link to="/dashboard">Dashboard</Link> },
    { key: '/agents', icon: <DesktopOutlined />, label: <Link to="/agents">Agents</Link> },
    { key: '/connections', icon: <ApiOutlined />, label: <Link to="/connections">Connections</Link> },
    { key: '/users', icon: <TeamOutlined />, label: <Link to="/users">Users &amp; accounts</Link> },
    ...(flags.top || flags.readEvents ? [{ key: '/service', icon: <ToolOutlined />, label: <Link to="/service">Service</Link> }] : []),
    { key: '/settings', icon: <SettingOutlined />, label: <Link to="/settings">My settings</Link> },
  ];

  const displayName = user?.Name || user?.Login || '';

  return (
    <Layout style={{ minHeight: '100%' }}>
      <Sider collapsible collapsed={collapsed} trigger={null} width={232} collapsedWidth={72}>
        <div className="tx-sider-logo">
          <Link to="/dashboard" aria-label="TALVEX dashboard" style={{ display: 'flex', overflow: 'hidden' }}>
            <img src={logoUrl} alt="TALVEX" height={28} style={{ objectFit: 'cover', objectPosition: 'left' }} width={collapsed ? 28 : 130} />
          </Link>
        </div>
        <Menu theme="dark" mode="inline" selectedKeys={[selectedKey(location.pathname)]} items={items} style={{ padding: '0 8px' }} />
      </Sider>
      <Layout>
        <Header style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', borderBottom: '1px solid #e6e9f0' }}>
          <Button
            type="text"
            aria-label={collapsed ? 'Expand menu' : 'Collapse menu'}
            icon={collapsed ? <MenuUnfoldOutlined /> : <MenuFoldOutlined />}
            onClick={() => setCollapsed((c) => !c)}
          />
          <Space size={16}>
            <AccountSelector />
            <Dropdown
              trigger={['click']}
              menu={{
                items: [
                  {
                    key: 'settings',
                    icon: <SettingOutlined />,
                    label: 'My settings',
                    onClick: () => navigate('/settings'),
                  },
                  { type: 'divider' },
                  {
                    key: 'exit',
                    icon: <LogoutOutlined />,
                    // Signing out is a plain link: the server clears the cookie and redirects to "/".
                    label: <a href={SIGN_OUT_HREF}>Sign out</a>,
                  },
                ],
              }}
            >
              <Button type="text" style={{ height: 44 }} aria-label="User menu">
                <Space>
                  <Avatar size="small" style={{ background: '#2f5bea' }} icon={<UserOutlined />} />
                  <span>
                    <Typography.Text strong>{displayName}</Typography.Text>
                    {flags.top && (
                      <Tag color="gold" style={{ marginInlineStart: 8 }}>
                        Level 90
                      </Tag>
                    )}
                  </span>
                </Space>
              </Button>
            </Dropdown>
          </Space>
        </Header>
        <Content>{children}</Content>
      </Layout>
    </Layout>
  );
}
