// Validation of JSON typed by an operator (agent, group and storage settings,
// connection extras): it must parse, and it must be an object.

export type JsonCheck =
  | { ok: true; value: Record<string, unknown> }
  | { ok: false; message: string; line?: number; column?: number };

export function positionToLineColumn(text: string, position: number): { line: number; column: number } {
  let line = 1;
  let column = 1;
  for (let i = 0; i < position && i < text.length; i++) {
    if (text[i] === '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  return { line, column };
}

export function checkJsonObject(text: string, { allowEmpty = false } = {}): JsonCheck {
  if (text.trim() === '') {
    return allowEmpty ? { ok: true, value: {} } : { ok: false, message: 'Enter a JSON object, for example {}' };
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (err) {
    const raw = err instanceof Error ? err.message : String(err);
    const lineCol = /line (\d+) column (\d+)/.exec(raw);
    const pos = /position (\d+)/.exec(raw);
    let where: { line: number; column: number } | undefined;
    if (lineCol) where = { line: Number(lineCol[1]), column: Number(lineCol[2]) };
    else if (pos) where = positionToLineColumn(text, Number(pos[1]));
    else if (/Unexpected end/i.test(raw)) where = positionToLineColumn(text, text.length);
    const reason = raw.replace(/^JSON\.parse: /, '').replace(/ in JSON at position \d+.*$/, '').replace(/\s*\(line \d+ column \d+\)/, '');
    return {
      ok: false,
      message: where ? `Invalid JSON at line ${where.line}, column ${where.column}: ${reason}` : `Invalid JSON: ${reason}`,
      ...where,
    };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    const kind = value === null ? 'null' : Array.isArray(value) ? 'an array' : `a ${typeof value}`;
    return { ok: false, message: `The settings must be a JSON object ({ … }), not ${kind}` };
  }
  return { ok: true, value: value as Record<string, unknown> };
}

export function prettyJson(value: unknown): string {
  return JSON.stringify(value ?? {}, null, 2);
}
