// The page's own rules for a new administrator password; the back end sets none.

/** The first rule the entries break, or null when the change may be sent. */
export function passwordChangeProblem(current: string, next: string, confirm: string): string | null {
  if (current === '') return 'Current password is required';
  if (next.length < 4) return 'Password must be at least 4 characters';
  if (next !== confirm) return 'Passwords do not match';
  return null;
}
