import { App, AutoComplete, Col, Form, Input, Modal, Row, Switch, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { Connection } from '../../api/types';
import { JsonEditor } from '../../components/JsonEditor';
import {
  CONNECTION_TYPES,
  connectionPayload,
  formValuesOf,
  MASKED_PASSWORD,
  passwordEffect,
  validateConnection,
  type ConnectionFormValues,
} from '../../lib/connections';

export interface ConnectionFormProps {
  open: boolean;
  connection: Connection | null; // null: a new connection
  onClose: () => void;
  onSaved: (c: Connection) => void;
}

export function ConnectionForm({ open, connection, onClose, onSaved }: ConnectionFormProps) {
  const { message } = App.useApp();
  const [form] = Form.useForm<ConnectionFormValues>();
  const [saving, setSaving] = useState(false);
  const editing = connection !== null;
  const password = Form.useWatch('AccountPassword', form) ?? '';
  const extraText = Form.useWatch('ExtraText', form) ?? '{}';

  useEffect(() => {
    if (open) form.setFieldsValue(formValuesOf(connection));
  }, [open, connection, form]);

  const submit = async () => {
    let values: ConnectionFormValues;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    const all = { ...formValuesOf(connection), ...values };
    const errors = validateConnection(all);
    if (errors.length) {
      form.setFields(errors.map((e) => ({ name: e.field, errors: [e.message] })));
      return;
    }
    setSaving(true);
    try {
      const payload = connectionPayload(all, connection);
      const saved = connection ? await endpoints.saveConnection(connection.Id, payload) : await endpoints.createConnection(payload);
      message.success(editing ? 'Connection saved' : 'Connection created');
      onSaved(saved);
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  const effect = passwordEffect(password, editing);
  const passwordHelp =
    effect === 'keep'
      ? `“${MASKED_PASSWORD}” keeps the saved password. Clear the field to remove it, or type a new one.`
      : effect === 'clear'
        ? editing
          ? 'No password will be saved (the saved one is removed).'
          : 'No password will be saved.'
        : 'This password replaces the saved one.';

  return (
    <Modal
      open={open}
      title={editing ? `Edit connection — ${connection?.Name}` : 'New connection'}
      onCancel={onClose}
      onOk={submit}
      okText={editing ? 'Save' : 'Create'}
      confirmLoading={saving}
      width={720}
      destroyOnHidden
      forceRender
    >
      <Form<ConnectionFormValues> form={form} layout="vertical" requiredMark="optional" onFinish={submit}>
        <Row gutter={16}>
          <Col span={12}>
            <Form.Item name="Name" label="Name" rules={[{ required: true, whitespace: true, message: 'Enter a name' }]}>
              <Input autoFocus maxLength={200} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item name="Type" label="Type" rules={[{ required: true, whitespace: true, message: 'Choose or enter a type' }]}>
              <AutoComplete options={CONNECTION_TYPES.map((t) => ({ value: t }))} filterOption={(input, o) => String(o?.value).includes(input.toLowerCase())} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item label="Enabled" name="Enabled" valuePropName="checked">
              <Switch />
            </Form.Item>
          </Col>
          <Col span={18}>
            <Form.Item name="Address" label="Address" tooltip="Host, host:port or URL, as the agent's connection type expects">
              <Input placeholder="10.0.0.15:3389" maxLength={500} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item label="Connect automatically" name="AutoConnect" valuePropName="checked">
              <Switch />
            </Form.Item>
          </Col>
        </Row>
        <Typography.Title level={5} style={{ marginTop: 0 }}>Credentials</Typography.Title>
        <Row gutter={16}>
          <Col span={8}>
            <Form.Item label="Save credentials" name="AccountSaved" valuePropName="checked">
              <Switch />
            </Form.Item>
          </Col>
          <Col span={8}>
            <Form.Item name="AccountUsername" label="User name">
              <Input autoComplete="off" />
            </Form.Item>
          </Col>
          <Col span={8}>
            <Form.Item name="AccountDomain" label="Domain">
              <Input autoComplete="off" />
            </Form.Item>
          </Col>
          <Col span={24}>
            <Form.Item name="AccountPassword" label="Password" help={passwordHelp}>
              <Input.Password autoComplete="new-password" visibilityToggle={effect === 'replace'} />
            </Form.Item>
          </Col>
        </Row>
        <Form.Item name="Note" label="Note" style={{ marginTop: 8 }}>
          <Input.TextArea autoSize={{ minRows: 1, maxRows: 4 }} maxLength={1000} />
        </Form.Item>
        <Form.Item
          name="ExtraText"
          label="Extra settings (JSON object)"
          tooltip="Type-specific settings that the agents read"
        >
          <JsonEditor value={extraText} onChange={(t) => form.setFieldValue('ExtraText', t)} rows={5} allowEmpty label="Extra settings JSON" />
        </Form.Item>
        {/* Enter in a field submits, as in any form. */}
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </Form>
    </Modal>
  );
}
