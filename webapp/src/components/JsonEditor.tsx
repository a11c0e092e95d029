import { Alert, Button, Input, Space, Typography } from 'antd';
import { useMemo } from 'react';
import { checkJsonObject, prettyJson } from '../lib/json';

export interface JsonEditorProps {
  value: string | undefined;
  onChange: (text: string) => void;
  disabled?: boolean;
  rows?: number;
  allowEmpty?: boolean;
  label?: string;
}

// A plain-text JSON editor with live validation: the parse error names its
// line and column, and "Format" rewrites valid input with two-space indents.
export function JsonEditor({ value: given, onChange, disabled, rows = 16, allowEmpty, label = 'Settings JSON' }: JsonEditorProps) {
  // A form may render the editor before it has a value.
  const value = given ?? '';
  const check = useMemo(() => checkJsonObject(value, { allowEmpty }), [value, allowEmpty]);
  return (
    <div className="tx-json-editor">
      <Input.TextArea
        aria-label={label}
        aria-invalid={!check.ok}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        rows={rows}
        spellCheck={false}
        disabled={disabled}
        status={check.ok ? undefined : 'error'}
      />
      <Space style={{ marginTop: 8, width: '100%', justifyContent: 'space-between' }} align="start">
        {check.ok ? (
          <Typography.Text type="success" style={{ fontSize: 12 }}>
            Valid JSON object · {Object.keys(check.value).length} key{Object.keys(check.value).length === 1 ? '' : 's'}
          </Typography.Text>
        ) : (
          <Alert type="error" showIcon message={check.message} style={{ padding: '2px 8px', fontSize: 12 }} />
        )}
        <Button size="small" disabled={disabled || !check.ok} onClick={() => check.ok && onChange(prettyJson(check.value))}>
          Format
        </Button>
      </Space>
    </div>
  );
}
