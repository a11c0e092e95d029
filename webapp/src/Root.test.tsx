import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { User } from './api/types';
import { Root } from './Root';
import { fakeServer, pager, type Handler } from './test/server';

const topUser: User = {
  Login: 'admin',
  Name: 'Administrator',
  Email: '',
  Phone: '',
  Role: '',
  Enabled: true,
  Level: 90,
  Accounts: [
    { Id: 'acc-1', Name: 'Main', Note: '' },
    { Id: 'acc-2', Name: 'Branch', Note: '' },
  ],
};

const agentRoutes: Record<string, Handler> = {
  'GET /agents': () => ({ json: pager([{ Id: 100000, Name: 'kiosk-1', Serial: 'SN1', Online: true, Stats: { CPU: 12, Mem: 40, System: 'Linux (x64)' }, Group: 'unassigned', Version: '1.0', Note: '', MacAddress: '', CreatedDate: '', UpdatedDate: '' }]) }),
  'GET /groups/agents': () => ({ json: { unassigned: { Name: 'unassigned', Agents: [] } } }),
};

function signInWith(login: string, password: string) {
  fireEvent.change(screen.getByLabelText('Login'), { target: { value: login } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
}

function renderApp(path = '/') {
  return render(
    <MemoryRouter initialEntries={[path]} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Root />
    </MemoryRouter>,
  );
}

describe('sign-in and session', () => {
  // Pages load on demand; compiling them once up front keeps each test's
  // waits about behaviour rather than the transform.
  beforeAll(async () => {
    await Promise.all([import('./pages/agents/AgentsPage'), import('./pages/dashboard/DashboardPage'), import('./pages/settings/SettingsPage')]);
  }, 120_000);
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());

  it('asks for the user on start, shows the sign-in form on 401, and signs in with a123/a321', async () => {
    let signedIn = false;
    const server = fakeServer({
      'GET /user': () => (signedIn ? { json: topUser } : { status: 401, text: 'session is not valid' }),
      'POST /auth': () => {
        signedIn = true;
        return { json: topUser };
      },
      ...agentRoutes,
    });
    renderApp('/');
    await screen.findByLabelText('Login');
    expect(server.requests[0]).toMatchObject({ method: 'GET', path: '/user' });

    signInWith('admin', 'quirt');

    expect(await screen.findByRole('heading', { name: 'Agents' }, { timeout: 30000 })).toBeInTheDocument();
    const auth = server.requests.find((r) => r.path === '/auth');
    const form = auth?.body as URLSearchParams;
    expect(form.get('a123')).toBe('admin');
    expect(form.get('a321')).toBe('quirt');
    expect(localStorage.getItem('accountId')).toBe('acc-1');
    await waitFor(() => expect(server.requests.some((r) => r.path === '/agents')).toBe(true));
    expect(server.requests.filter((r) => r.path === '/agents').every((r) => r.account === 'acc-1')).toBe(true);
  });

  it('keeps the operator on the form with a clear message after wrong credentials', async () => {
    fakeServer({
      'GET /user': () => ({ status: 401, text: 'session is not valid' }),
      'POST /auth': () => ({ status: 401, text: 'not auth' }),
    });
    renderApp('/');
    await screen.findByLabelText('Login');
    signInWith('admin', 'wrong');
    expect(await screen.findByRole('alert')).toHaveTextContent('Wrong login or password.');
    expect(screen.getByLabelText('Login')).toBeInTheDocument();
  });

  it('uses the remembered account and returns to sign-in when a later call answers 401', async () => {
    localStorage.setItem('accountId', 'acc-2');
    let expired = false;
    const server = fakeServer({
      'GET /user': () => ({ json: topUser }),
      'GET /agents': () => (expired ? { status: 401, text: 'digest is not valid' } : agentRoutes['GET /agents'](undefined as never)),
      'GET /groups/agents': agentRoutes['GET /groups/agents'],
    });
    renderApp('/agents');
    expect(await screen.findByText('kiosk-1', {}, { timeout: 30000 })).toBeInTheDocument();
    expect(server.requests.find((r) => r.path === '/agents')?.account).toBe('acc-2');

    expired = true;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Refresh/ }));
    });
    expect(await screen.findByLabelText('Login')).toBeInTheDocument();
    expect(screen.getByText(/session has ended/)).toBeInTheDocument();
  });

  it('offers the sign-out link to /api/v1/exit and hides level-90 pages from others', async () => {
    const operator: User = { ...topUser, Login: 'oper', Level: 10, Role: 'ops', Accounts: [{ Id: 'acc-1', Name: 'Main', Note: '' }] };
    fakeServer({
      'GET /user': () => ({ json: operator }),
      'GET /roles': () => ({ json: { ops: [1, 3] } }),
      ...agentRoutes,
    });
    renderApp('/settings');
    await screen.findByRole('heading', { name: 'My settings' }, { timeout: 30000 });
    expect(screen.queryByRole('link', { name: 'Service' })).not.toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Dashboard' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'User menu' }));
    const exit = await screen.findByRole('link', { name: 'Sign out' });
    expect(exit).toHaveAttribute('href', '/api/v1/exit');
  });

  it('sends any other path to the dashboard', async () => {
    fakeServer({
      'GET /user': () => ({ json: topUser }),
      'GET /report/overview': () => ({ json: { Total: 3, Online: 2, Systems: { Windows: 1, Linux: 2, Android: 0, Unknown: 0 }, Incidents: { Total: 1, High: 1, Normal: 0, Low: 0 } } }),
      'GET /notifications': () => ({ json: [{ Id: 9, AgentId: 100000, Type: 1, Level: 2, Message: 'Printer jammed', Done: false, CreatedDate: '2024-06-01T10:00:00Z' }] }),
    });
    renderApp('/no/such/page');
    expect(await screen.findByRole('heading', { name: 'Dashboard' }, { timeout: 30000 })).toBeInTheDocument();
    expect(await screen.findByText('Printer jammed')).toBeInTheDocument();
  });
});
