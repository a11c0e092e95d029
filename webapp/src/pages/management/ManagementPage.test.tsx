import { fireEvent, render, screen } from '@testing-library/react';
import { App } from 'antd';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { User } from '../../api/types';
import { SessionProvider, useSession } from '../../auth/session';
import { fakeServer, pager } from '../../test/server';
import ManagementPage from './ManagementPage';

const admin: User = { Login: 'admin', Name: 'Admin', Email: '', Phone: '', Role: '', Enabled: true, Level: 90, Accounts: [{ Id: 'acc-1', Name: 'Main', Note: '' }] };

function Gate() {
  const { status } = useSession();
  return status === 'signedIn' ? (
    <Routes>
      <Route path="/users" element={<ManagementPage tab="users" />} />
      <Route path="/accounts" element={<ManagementPage tab="accounts" />} />
    </Routes>
  ) : null;
}

describe('management page', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('offers a role added on the roles tab when the users tab is shown again', async () => {
    const roles: Record<string, number[]> = { support: [1] };
    fakeServer({
      'GET /user': () => ({ json: admin }),
      'GET /users': () => ({ json: pager([admin]) }),
      'GET /roles': () => ({ json: { ...roles } }),
      'GET /permissions': () => ({ json: [] }),
      'POST /roles/helpdesk': () => {
        roles.helpdesk = [];
        return { json: { ...roles } };
      },
    });
    render(
      <MemoryRouter initialEntries={['/users']} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
        <App>
          <SessionProvider>
            <Gate />
          </SessionProvider>
        </App>
      </MemoryRouter>,
    );
    fireEvent.click(await screen.findByRole('tab', { name: 'Roles' }));
    fireEvent.change(await screen.findByLabelText('New role name'), { target: { value: 'helpdesk' } });
    fireEvent.click(screen.getByRole('button', { name: /Add role/ }));
    expect(await screen.findByText('Role helpdesk created')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('tab', { name: 'Users' }));
    const filter = await screen.findByRole('combobox', { name: 'Filter by role' });
    fireEvent.mouseDown(filter);
    expect(await screen.findByTitle('helpdesk')).toBeInTheDocument();
  });
});
