// Rules the server applies to new users, checked before sending so that the
// form can point at the field.
export const RESERVED_LOGINS = ['load', 'save', 'email', 'state', 'admin', 'root'];
export const MIN_LOGIN = 4;
export const MIN_PASSWORD = 4;

export function normaliseLogin(login: string): string {
  return login.replace(/^ +| +$/g, '').toLowerCase();
}

export function loginProblem(login: string): string | null {
  const n = normaliseLogin(login);
  if (n.length === 0) return 'Enter a login';
  if (new TextEncoder().encode(n).length < MIN_LOGIN) return `A login needs at least ${MIN_LOGIN} characters`;
  if (RESERVED_LOGINS.includes(n)) return 'This word is reserved and cannot be a login';
  return null;
}

// Sign-in refuses passwords of three bytes or fewer, so a shorter one would
// lock the user out.
export function passwordProblem(password: string, { required }: { required: boolean }): string | null {
  if (password === '') return required ? 'Enter a password' : null;
  if (new TextEncoder().encode(password).length < MIN_PASSWORD) return `A password needs at least ${MIN_PASSWORD} characters`;
  return null;
}

export function roleNameProblem(name: string, existing: string[]): string | null {
  const n = name.trim().toLowerCase();
  if (!n) return 'Enter a role name';
  if (existing.includes(n)) return 'A role with this name exists';
  return null;
}

export const LEVELS = [
  { value: 10, label: 'Operator (10)' },
  { value: 90, label: 'Top level (90)' },
];
