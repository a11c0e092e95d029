// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkJsonObject, positionToLineColumn } from './json';

describe('checkJsonObject', () => {
  it('accepts an object and hands back its value', () => {
    expect(checkJsonObject('{"a": [1, 2], "b": {"c": null}}')).toEqual({ ok: true, value: { a: [1, 2], b: { c: null } } });
  });

  it.each([
    ['[]', /not an array/],
    ['null', /not null/],
    ['"text"', /not a string/],
    ['42', /not a number/],
  ])('refuses %s, which is JSON but not an object', (text, message) => {
    const r = checkJsonObject(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.message).toMatch(message);
  });

  it('names the line and column of a syntax error', () => {
    const r = checkJsonObject('{\n  "a": 1,\n  b: 2\n}');
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.line).toBe(3);
      expect(r.column).toBe(3);
      expect(r.message).toMatch(/line 3, column 3/);
    }
  });

  it('points an unfinished document at its end', () => {
    const r = checkJsonObject('{\n "a": 1');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.line).toBe(2);
  });

  it('treats empty input as {} only where that is allowed', () => {
    expect(checkJsonObject('  ', { allowEmpty: true })).toEqual({ ok: true, value: {} });
    expect(checkJsonObject('  ').ok).toBe(false);
  });

  it('counts lines and columns from 1', () => {
    expect(positionToLineColumn('ab\ncd', 0)).toEqual({ line: 1, column: 1 });
    expect(positionToLineColumn('ab\ncd', 4)).toEqual({ line: 2, column: 2 });
  });
});
