import { App as AntApp, Button, ConfigProvider, Result, Spin } from 'antd';
import { lazy, Suspense } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { SessionProvider, useSession } from './auth/session';
import { AppLayout } from './layout/AppLayout';
import { SignIn } from './pages/SignIn';
import { theme } from './theme';

const Dashboard = lazy(() => import('./pages/dashboard/DashboardPage'));
const Agents = lazy(() => import('./pages/agents/AgentsPage'));
const Connections = lazy(() => import('./pages/connections/ConnectionsPage'));
const Management = lazy(() => import('./pages/management/ManagementPage'));
const Service = lazy(() => import('./pages/service/ServicePage'));
const Settings = lazy(() => import('./pages/settings/SettingsPage'));

export function PageFallback() {
  return (
    <div style={{ display: 'flex', justifyContent: 'center', padding: 96 }}>
      <Spin size="large" />
    </div>
  );
}

function AppRoutes() {
  const { accountId } = useSession();
  return (
    <AppLayout>
      <Suspense fallback={<PageFallback />}>
        {/* Switching the account starts every page afresh in that account. */}
        <Routes key={accountId ?? 'none'}>
          <Route path="/dashboard" element={<Dashboard />} />
          <Route path="/" element={<Agents />} />
          <Route path="/agents" element={<Agents />} />
          <Route path="/connections" element={<Connections />} />
          <Route path="/accounts" element={<Management tab="accounts" />} />
          <Route path="/users" element={<Management tab="users" />} />
          <Route path="/service" element={<Service />} />
          <Route path="/settings" element={<Settings />} />
          <Route path="*" element={<Navigate to="/dashboard" replace />} />
        </Routes>
      </Suspense>
    </AppLayout>
  );
}

function Gate() {
  const session = useSession();
  switch (session.status) {
    case 'loading':
      return (
        <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <Spin size="large" tip="Loading" fullscreen />
        </div>
      );
    case 'signedOut':
      return <SignIn />;
    case 'unreachable':
      return (
        <Result
          status="warning"
          title="The server cannot be reached"
          subTitle={session.notice}
          extra={
            <Button type="primary" onClick={session.retry}>
              Try again
            </Button>
          }
        />
      );
    default:
      return <AppRoutes />;
  }
}

function WithMessages() {
  const { message } = AntApp.useApp();
  return (
    <SessionProvider
      onDenied={(_permission, name) =>
        message.warning(`Your role lacks the permission “${name}”; related controls are now hidden.`)
      }
    >
      <Gate />
    </SessionProvider>
  );
}

export function Root() {
  return (
    <ConfigProvider theme={theme}>
      <AntApp style={{ height: '100%' }}>
        <WithMessages />
      </AntApp>
    </ConfigProvider>
  );
}
