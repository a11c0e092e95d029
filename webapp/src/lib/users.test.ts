// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { loginProblem, normaliseLogin, passwordProblem, roleNameProblem } from './users';

describe('user rules', () => {
  it.each([
    [' Bob1 ', null],
    ['bob', /at least 4/],
    ['  ', /Enter a login/],
    ['Root', /reserved/],
    ['admin', /reserved/],
    ['state', /reserved/],
    ['émil', null],
  ])('login %j', (login, problem) => {
    const p = loginProblem(login);
    if (problem === null) expect(p).toBeNull();
    else expect(p).toMatch(problem);
  });

  it('trims only spaces and lower-cases, as the server does', () => {
    expect(normaliseLogin('  MiXed ')).toBe('mixed');
    expect(normaliseLogin('\tbob')).toBe('\tbob');
  });

  it.each([
    ['', true, /Enter a password/],
    ['', false, null],
    ['abc', false, /at least 4/],
    ['abcd', true, null],
    ['***', false, /at least 4/],
  ] as const)('password %j (required %s)', (pw, required, problem) => {
    const p = passwordProblem(pw, { required });
    if (problem === null) expect(p).toBeNull();
    else expect(p).toMatch(problem);
  });

  it('refuses a role that exists in another case, since names are stored lower-cased', () => {
    expect(roleNameProblem('Ops', ['ops'])).toMatch(/exists/);
    expect(roleNameProblem(' ', [])).toMatch(/Enter/);
    expect(roleNameProblem('Night shift', ['ops'])).toBeNull();
  });
});
