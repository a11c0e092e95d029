import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from 'antd';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Connection } from '../../api/types';
import { fakeServer } from '../../test/server';
import { ConnectionForm } from './ConnectionForm';

const stored: Connection = {
  Id: 100003,
  Name: 'Office RDP',
  Type: 'rdp',
  Address: '10.0.0.5',
  Enabled: true,
  AccountSaved: true,
  AccountUsername: 'ops',
  AccountPassword: '***',
  AccountDomain: '',
  AutoConnect: false,
  Note: '',
  Extra: { width: 1280 },
  Custom: false,
};

function renderForm(connection: Connection | null, onSaved = vi.fn()) {
  render(
    <App>
      <ConnectionForm open connection={connection} onClose={() => undefined} onSaved={onSaved} />
    </App>,
  );
  return onSaved;
}

describe('ConnectionForm', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('needs a name before it sends anything', async () => {
    const server = fakeServer({});
    renderForm(null);
    fireEvent.click(await screen.findByRole('button', { name: 'Create' }));
    expect(await screen.findByText('Enter a name')).toBeInTheDocument();
    expect(server.requests).toHaveLength(0);
  });

  it('creates a connection when Enter is pressed in a field', async () => {
    const server = fakeServer({ 'POST /connections': () => ({ json: { ...stored, Id: 100009, Name: 'Lab VNC', Type: 'rdp' } }) });
    const onSaved = renderForm(null);
    await userEvent.type(await screen.findByLabelText('Name'), 'Lab VNC{Enter}');
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const body = JSON.parse(String(server.requests[0].body));
    expect(body).toMatchObject({ Name: 'Lab VNC', Type: 'rdp', AccountPassword: '', Extra: {} });
  });

  it('explains the masked password and sends "***" back so the saved one stays', async () => {
    const server = fakeServer({ 'POST /connections/100003': () => ({ json: stored }) });
    const onSaved = renderForm(stored);
    expect(await screen.findByText(/keeps the saved password/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const body = JSON.parse(String(server.requests[0].body));
    expect(body).toMatchObject({ Id: 100003, AccountPassword: '***', Extra: { width: 1280 } });
  });

  it('refuses extras that are not a JSON object', async () => {
    const server = fakeServer({});
    renderForm(stored);
    fireEvent.change(await screen.findByLabelText('Extra settings JSON'), { target: { value: '[1, 2]' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findAllByText(/must be a JSON object/)).length).toBeGreaterThan(0);
    expect(server.requests).toHaveLength(0);
  });
});
