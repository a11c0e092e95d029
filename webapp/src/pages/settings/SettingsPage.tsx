import { Alert, App, Button, Card, Col, Descriptions, Form, Input, Row, Tag } from 'antd';
import { useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import { useSession } from '../../auth/session';
import { PageHeader } from '../../components/PageHeader';
import { formatDateTime } from '../../lib/format';
import { passwordProblem } from '../../lib/users';

interface ProfileValues {
  Name: string;
  Email: string;
  Phone: string;
}

interface PasswordValues {
  Password: string;
  Confirm: string;
}

export default function SettingsPage() {
  const { message } = App.useApp();
  const { user, refreshUser, accounts, flags } = useSession();
  const [profile] = Form.useForm<ProfileValues>();
  const [pw] = Form.useForm<PasswordValues>();
  const [saving, setSaving] = useState<string | null>(null);
  if (!user) return null;

  const saveProfile = async (v: ProfileValues) => {
    setSaving('profile');
    try {
      // An empty password keeps the current one.
      await endpoints.saveMe({ Name: v.Name, Email: v.Email, Phone: v.Phone, Password: '' });
      await refreshUser();
      message.success('Your details are saved');
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(null);
    }
  };

  const savePassword = async (v: PasswordValues) => {
    setSaving('password');
    try {
      await endpoints.saveMe({ Name: user.Name, Email: user.Email, Phone: user.Phone, Password: v.Password });
      pw.resetFields();
      message.success('Your password is changed');
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(null);
    }
  };

  return (
    <div className="tx-page">
      <PageHeader title="My settings" subtitle="Your own operator record" />
      <Row gutter={[16, 16]}>
        <Col xs={24} xl={14}>
          <Card title="Details">
            <Form<ProfileValues> form={profile} layout="vertical" initialValues={{ Name: user.Name, Email: user.Email, Phone: user.Phone }} onFinish={saveProfile}>
              <Form.Item name="Name" label="Display name">
                <Input maxLength={200} />
              </Form.Item>
              <Row gutter={16}>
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
              </Row>
              <Button type="primary" htmlType="submit" loading={saving === 'profile'}>
                Save details
              </Button>
            </Form>
          </Card>
        </Col>
        <Col xs={24} xl={10}>
          <Card title="Account" style={{ marginBottom: 16 }}>
            <Descriptions column={1} size="small">
              <Descriptions.Item label="Login">{user.Login}</Descriptions.Item>
              <Descriptions.Item label="Role">{user.Role ? <Tag color="geekblue">{user.Role}</Tag> : 'none'}</Descriptions.Item>
              <Descriptions.Item label="Service level">{flags.top ? <Tag color="gold">90</Tag> : <Tag>{user.Level}</Tag>}</Descriptions.Item>
              <Descriptions.Item label="Accounts">{accounts.map((a) => a.Name || a.Id).join(', ') || '—'}</Descriptions.Item>
              <Descriptions.Item label="Created">{formatDateTime(user.CreatedDate)}</Descriptions.Item>
            </Descriptions>
          </Card>
          <Card title="Change password">
            <Alert type="info" showIcon style={{ marginBottom: 16 }} message="Your current sessions stay signed in after the change." />
            <Form<PasswordValues> form={pw} layout="vertical" onFinish={savePassword}>
              {/* Lets password managers file the new password under this login. */}
              <input type="text" name="username" autoComplete="username" value={user.Login} readOnly hidden />
              <Form.Item
                name="Password"
                label="New password"
                rules={[{ validator: async (_, value: string) => { const p = passwordProblem(value ?? '', { required: true }); if (p) throw new Error(p); } }]}
              >
                <Input.Password autoComplete="new-password" />
              </Form.Item>
              <Form.Item
                name="Confirm"
                label="Repeat new password"
                dependencies={['Password']}
                rules={[({ getFieldValue }) => ({ validator: async (_, value: string) => { if ((value ?? '') !== getFieldValue('Password')) throw new Error('The passwords differ'); } })]}
              >
                <Input.Password autoComplete="new-password" />
              </Form.Item>
              <Button type="primary" htmlType="submit" loading={saving === 'password'}>
                Change password
              </Button>
            </Form>
          </Card>
        </Col>
      </Row>
    </div>
  );
}
