import { render, screen, waitFor } from '@testing-library/react';
import { App } from 'antd';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { User } from '../../api/types';
import { SessionProvider, useSession } from '../../auth/session';
import { fakeServer } from '../../test/server';
import DashboardPage from './DashboardPage';

const operator: User = { Login: 'oper', Name: 'Op', Email: '', Phone: '', Role: 'ops', Enabled: true, Level: 10, Accounts: [{ Id: 'acc-1', Name: 'Main', Note: '' }] };
const report = { Total: 2, Online: 1, Systems: { Windows: 1, Linux: 1, Android: 0, Unknown: 0 }, Incidents: { Total: 0, High: 0, Normal: 0, Low: 0 } };

function Page({ onDenied }: { onDenied: (p: number, name: string) => void }) {
  return (
    <MemoryRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <App>
        <SessionProvider onDenied={onDenied}>
          <Gate />
        </SessionProvider>
      </App>
    </MemoryRouter>
  );
}

function Gate() {
  const { status } = useSession();
  return status === 'signedIn' ? <DashboardPage /> : null;
}

describe('dashboard permissions', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('without readable roles shows the notifications, then hides them once the server refuses them', async () => {
    fakeServer({
      'GET /user': () => ({ json: operator }),
      'GET /roles': () => ({ status: 403, text: 'incorrect access' }),
      'GET /report/overview': () => ({ json: report }),
      'GET /notifications': () => ({ status: 403, text: 'incorrect access' }),
    });
    const onDenied = vi.fn();
    render(<Page onDenied={onDenied} />);
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    await waitFor(() => expect(onDenied).toHaveBeenCalledWith(8, 'Handling Notifications'));
    await waitFor(() => expect(screen.queryByText('Open notifications')).not.toBeInTheDocument());
    expect(onDenied).not.toHaveBeenCalledWith(7, expect.anything());
  });

  it('with a role that lacks the permission never asks for notifications', async () => {
    const server = fakeServer({
      'GET /user': () => ({ json: operator }),
      'GET /roles': () => ({ json: { ops: [7] } }),
      'GET /report/overview': () => ({ json: report }),
    });
    render(<Page onDenied={vi.fn()} />);
    expect(await screen.findByText('Devices by operating system')).toBeInTheDocument();
    expect(screen.queryByText('Open notifications')).not.toBeInTheDocument();
    expect(server.requests.some((r) => r.path === '/notifications')).toBe(false);
  });
});
