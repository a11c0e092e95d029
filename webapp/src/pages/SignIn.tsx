import { LockOutlined, UserOutlined } from '@ant-design/icons';
import { Alert, Button, Form, Input, Typography } from 'antd';
import { useState } from 'react';
import { describeError } from '../api/client';
import logoUrl from '../assets/logo.svg';
import { useSession } from '../auth/session';

interface Values {
  login: string;
  password: string;
}

export function SignIn() {
  const { signIn, notice } = useSession();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (values: Values) => {
    setBusy(true);
    setError(null);
    try {
      await signIn(values.login.trim(), values.password);
    } catch (err) {
      setError(describeError(err));
      setBusy(false);
    }
  };

  return (
    <div className="tx-signin">
      <div className="tx-signin-brand">
        <img src={logoUrl} alt="TALVEX" width={180} height={39} />
        <div>
          <Typography.Title level={2} style={{ color: '#fff', fontFamily: 'var(--tx-font-brand)', marginBottom: 8 }}>
            Remote management console
          </Typography.Title>
          <Typography.Paragraph style={{ color: '#cbd5e1', fontSize: 16, maxWidth: 420 }}>
            Watch your fleet, answer requests for help, push settings and connections, and take control of a
            desktop when it matters.
          </Typography.Paragraph>
        </div>
        <Typography.Text style={{ color: '#64748b' }}>TALVEX Admin Panel</Typography.Text>
      </div>
      <div className="tx-signin-form">
        <div style={{ width: 360 }}>
          <Typography.Title level={3} style={{ marginBottom: 4 }}>
            Sign in
          </Typography.Title>
          <Typography.Paragraph type="secondary">Use your operator login.</Typography.Paragraph>
          {notice && !error && <Alert type="info" showIcon message={notice} style={{ marginBottom: 16 }} />}
          {error && <Alert type="error" showIcon message={error} style={{ marginBottom: 16 }} role="alert" />}
          <Form<Values> layout="vertical" onFinish={submit} requiredMark={false} disabled={busy}>
            <Form.Item
              label="Login"
              name="login"
              rules={[{ required: true, whitespace: true, message: 'Enter your login' }]}
            >
              <Input prefix={<UserOutlined />} autoComplete="username" autoFocus size="large" />
            </Form.Item>
            <Form.Item label="Password" name="password" rules={[{ required: true, message: 'Enter your password' }]}>
              <Input.Password prefix={<LockOutlined />} autoComplete="current-password" size="large" />
            </Form.Item>
            <Button type="primary" htmlType="submit" block size="large" loading={busy}>
              Sign in
            </Button>
          </Form>
        </div>
      </div>
    </div>
  );
}
