import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { JsonEditor } from './JsonEditor';

function Harness({ initial }: { initial: string }) {
  const [text, setText] = useState(initial);
  return (
    <>
      <JsonEditor value={text} onChange={setText} />
      <output data-testid="value">{text}</output>
    </>
  );
}

describe('JsonEditor', () => {
  it('reports where the JSON breaks and disables formatting until it parses', () => {
    render(<Harness initial={'{"a": 1}'} />);
    const area = screen.getByLabelText('Settings JSON');
    expect(screen.getByText(/Valid JSON object · 1 key/)).toBeInTheDocument();

    fireEvent.change(area, { target: { value: '{\n  "a": 1,\n}' } });
    expect(area).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByText(/Invalid JSON at line 3/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Format' })).toBeDisabled();
  });

  it('formats valid input with two-space indents', () => {
    render(<Harness initial={'{"a":{"b":[1,2]}}'} />);
    fireEvent.click(screen.getByRole('button', { name: 'Format' }));
    expect(screen.getByTestId('value').textContent).toBe('{\n  "a": {\n    "b": [\n      1,\n      2\n    ]\n  }\n}');
  });
});
