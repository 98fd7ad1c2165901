// The administrator login as the page keeps it: five minutes from the last
// successful login. It is the page's own lock on the settings dialogs; the
// back end's setting commands do not ask for it.
import { writable } from 'svelte/store';
import { invoke } from '../ipc';

export const LOGIN_KEEP_MS = 300_000;

export interface AuthState {
  isAuthenticated: boolean;
  /** End of the keep, ms since the epoch; written at each login, read by nothing. */
  expiresAt: number | null;
}

function createAuthState() {
  const { subscribe, set } = writable<AuthState>({ isAuthenticated: false, expiresAt: null });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let authenticated = false;

  function end(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    authenticated = false;
    set({ isAuthenticated: false, expiresAt: null });
  }

  /** Answers whether the password was right; a rejection passes to the caller. */
  async function login(password: string): Promise<boolean> {
    const accepted = (await invoke('admin_login', { password })) === true;
    if (accepted) {
      if (timer !== null) clearTimeout(timer);
      // Counted from the login, not from the last use.
      timer = setTimeout(end, LOGIN_KEEP_MS);
      authenticated = true;
      set({ isAuthenticated: true, expiresAt: Date.now() + LOGIN_KEEP_MS });
    }
    return accepted;
  }

  /** Ends the keep when the back end knows of no login; never starts one. */
  async function checkStatus(): Promise<void> {
    try {
      if ((await invoke('is_admin_authenticated')) === false) end();
    } catch {
      // an unanswered check leaves the page as it is
    }
  }

  return { subscribe, login, checkStatus, isAuthenticated: () => authenticated };
}

export const authState = createAuthState();
