import { SaveOutlined, UndoOutlined } from '@ant-design/icons';
import { Alert, App, Button, Card, Col, Form, Input, InputNumber, Popconfirm, Row, Select, Skeleton, Space, Switch, Tag, Tooltip } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { describeError } from '../../api/client';
import { endpoints } from '../../api/endpoints';
import type { ServerConfig } from '../../api/types';
import { ErrorState } from '../../components/ErrorState';
import { JsonEditor } from '../../components/JsonEditor';
import { useRemote } from '../../hooks/useRemote';
import { checkJsonObject, prettyJson } from '../../lib/json';
import {
  configChanges,
  configFields,
  LOG_LEVELS,
  RESTART_KEYS,
  RESTART_LABELS,
  restartEffects,
  validateConfig,
  type ConfigField,
} from '../../lib/config';

const GROUPS: ConfigField['group'][] = ['General', 'Web', 'Tunnel', 'Agents', 'Storage'];

export function ConfigPanel() {
  const { message } = App.useApp();
  const state = useRemote(() => endpoints.config(), []);
  const [edited, setEdited] = useState<ServerConfig>({});
  const [jsonText, setJsonText] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const original = state.data;

  const reset = (config: ServerConfig) => {
    setEdited(config);
    const texts: Record<string, string> = {};
    for (const f of configFields(config)) if (f.kind === 'json') texts[f.key] = prettyJson(config[f.key] ?? {});
    setJsonText(texts);
  };
  useEffect(() => {
    if (original) reset(original);
  }, [original]);

  const fields = useMemo(() => (original ? configFields(original) : []), [original]);

  // The edited values with the JSON fields parsed; null while one does not parse.
  const candidate = useMemo(() => {
    const out: ServerConfig = { ...edited };
    for (const [key, text] of Object.entries(jsonText)) {
      const check = checkJsonObject(text, { allowEmpty: true });
      if (!check.ok) return null;
      out[key] = check.value;
    }
    return out;
  }, [edited, jsonText]);

  const errors = candidate ? validateConfig(candidate) : {};
  const changes = original && candidate ? configChanges(original, candidate) : {};
  const changed = Object.keys(changes);
  const effects = restartEffects(changes);
  const valid = candidate !== null && Object.keys(errors).length === 0;

  const save = async () => {
    if (!valid || changed.length === 0) return;
    setSaving(true);
    try {
      await endpoints.saveConfig(changes);
      message.success(effects.includes('web') ? 'Configuration saved; the web listeners restart now' : 'Configuration saved');
      if (effects.includes('web')) {
        // The listeners come back with the new settings; give them a moment.
        setTimeout(() => void state.reload(), 2500);
      } else {
        await state.reload();
      }
    } catch (err) {
      message.error(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  if (state.loading) return <Skeleton active paragraph={{ rows: 10 }} />;
  if (!original) return <ErrorState error={state.error} onRetry={state.reload} />;

  const set = (key: string, value: unknown) => setEdited((e) => ({ ...e, [key]: value }));
  const control = (f: ConfigField) => {
    const v = edited[f.key];
    switch (f.kind) {
      case 'boolean':
        return <Switch checked={v === true} onChange={(c) => set(f.key, c)} aria-label={f.label} />;
      case 'port':
      case 'seconds':
      case 'number':
        return <InputNumber style={{ width: '100%' }} value={typeof v === 'number' ? v : undefined} onChange={(n) => set(f.key, n ?? 0)} precision={0} aria-label={f.label} />;
      case 'level':
        return <Select value={v as string} onChange={(l) => set(f.key, l)} options={LOG_LEVELS.map((l) => ({ value: l, label: l }))} aria-label={f.label} />;
      case 'pem':
        return <Input.TextArea className="tx-mono" value={(v as string) ?? ''} onChange={(e) => set(f.key, e.target.value)} autoSize={{ minRows: 3, maxRows: 10 }} spellCheck={false} aria-label={f.label} placeholder="-----BEGIN CERTIFICATE-----" />;
      case 'json':
        return <JsonEditor value={jsonText[f.key] ?? '{}'} onChange={(t) => setJsonText((j) => ({ ...j, [f.key]: t }))} rows={5} allowEmpty label={f.label} />;
      default:
        return <Input value={(v as string) ?? ''} onChange={(e) => set(f.key, e.target.value)} aria-label={f.label} />;
    }
  };

  return (
    <Form layout="vertical" onFinish={save} component="div">
      {state.error !== undefined && <ErrorState error={state.error} onRetry={state.reload} compact />}
      <Space direction="vertical" size={16} style={{ width: '100%' }}>
        {GROUPS.map((group) => {
          const list = fields.filter((f) => f.group === group);
          if (list.length === 0) return null;
          return (
            <Card key={group} size="small" title={group}>
              <Row gutter={24}>
                {list.map((f) => {
                  const effect = RESTART_KEYS[f.key];
                  const wide = f.kind === 'pem' || f.kind === 'json';
                  return (
                    <Col key={f.key} xs={24} md={wide ? 24 : 12} xl={wide ? 24 : 8}>
                      <Form.Item
                        label={
                          <Space size={6}>
                            <span>{f.label}</span>
                            {effect && (
                              <Tooltip title={RESTART_LABELS[effect]}>
                                <Tag color={effect === 'server' ? 'default' : 'orange'} style={{ marginInlineEnd: 0 }}>
                                  {effect === 'server' ? 'after restart' : 'restarts'}
                                </Tag>
                              </Tooltip>
                            )}
                            {changed.includes(f.key) && <Tag color="blue">changed</Tag>}
                          </Space>
                        }
                        validateStatus={errors[f.key] ? 'error' : undefined}
                        help={errors[f.key] ?? f.help}
                      >
                        {control(f)}
                      </Form.Item>
                    </Col>
                  );
                })}
              </Row>
            </Card>
          );
        })}
        {effects.length > 0 && (
          <Alert type="warning" showIcon message="Saving these changes" description={effects.map((e) => RESTART_LABELS[e]).join('; ') + '.'} />
        )}
        <Space>
          <Popconfirm
            title="Save the configuration?"
            description={effects.includes('web') ? 'The web listeners restart; open pages may lose their connection for a moment.' : `${changed.length} setting${changed.length === 1 ? '' : 's'} change.`}
            okText="Save"
            onConfirm={save}
            disabled={!valid || changed.length === 0}
          >
            <Button type="primary" icon={<SaveOutlined />} disabled={!valid || changed.length === 0} loading={saving}>
              Save{changed.length ? ` (${changed.length})` : ''}
            </Button>
          </Popconfirm>
          <Button icon={<UndoOutlined />} disabled={changed.length === 0 && candidate !== null} onClick={() => reset(original)}>
            Discard changes
          </Button>
        </Space>
      </Space>
    </Form>
  );
}
