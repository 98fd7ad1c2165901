import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';
import { openDialog } from '../dialogs';
import { session } from '../stores/session';
import { uiState } from '../stores/uiState';
import { toasts } from '../toast';
import { cancelAdminLoginModal, closeAdminLoginModal, closeOffsetModal, installAdminGate, openPendingModal } from './adminGate';
import { authState, LOGIN_KEEP_MS } from './authState';
import { passwordChangeProblem } from './passwordRules';

let host: FakeHost;
let uninstall: () => void;

async function setRecording(recording: boolean) {
  host.answer('is_session_active', true);
  host.answer('is_recording_active', recording);
  host.answer('get_current_limits', { db_a_limit: 102, db_c_limit: 118, per_band_limits: Array(10).fill(100) });
  host.answer('get_active_session_info', { start_time: '', folder_path: '', config: { time_ranges: [] }, duration_secs: 0 });
  await session.checkStatus();
}

async function logIn(accepted = true) {
  host.answer('admin_login', accepted);
  return authState.login('secret');
}

const open = () => {
  const s = get(uiState);
  return (Object.keys(s) as (keyof typeof s)[]).filter((k) => k.endsWith('ModalOpen') && s[k]);
};

beforeEach(async () => {
  vi.useFakeTimers();
  host = installFakeHost();
  uiState.reset();
  session.reset();
  uninstall = installAdminGate();
  // No keep left over from another test.
  host.answer('is_admin_authenticated', false);
  await authState.checkStatus();
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
  removeFakeHost();
});

describe('refused while recording', () => {
  it.each([
    ['settings', 'Cannot configure audio device while recording is in progress'],
    ['calibration', 'Cannot open Calibration while recording is in progress'],
    ['limits', 'Cannot modify time intervals while recording is in progress'],
    ['offset', 'Cannot modify octave band offsets while recording is in progress'],
  ] as const)('%s: its own warning, nothing opens, with or without a login', async (name, text) => {
    await setRecording(true);
    for (const loggedIn of [false, true]) {
      if (loggedIn) await logIn();
      const before = get(toasts).length;
      openDialog(name);
      expect(get(toasts).slice(before)).toEqual([expect.objectContaining({ message: text, type: 'warning', duration: 5000 })]);
      expect(open()).toEqual([]);
      expect(get(uiState).pendingProtectedModal).toBeNull();
    }
  });

  it('"Display" and "Help" still open', async () => {
    await setRecording(true);
    openDialog('display');
    openDialog('help');
    expect(open().sort()).toEqual(['isDisplayModalOpen', 'isHelpModalOpen']);
  });
});

describe('the login', () => {
  it.each([
    ['calibration', 'isCalibrationModalOpen'],
    ['limits', 'isLimitsModalOpen'],
    ['offset', 'isOffsetModalOpen'],
  ] as const)('%s asks for the login first and opens once it is given', async (name, flag) => {
    openDialog(name);
    expect(get(uiState)).toMatchObject({ isAdminLoginModalOpen: true, pendingProtectedModal: name, [flag]: false });
    expect(await logIn(false)).toBe(false); // a wrong password keeps what was asked for
    expect(get(uiState).pendingProtectedModal).toBe(name);
    expect(await logIn()).toBe(true);
    closeAdminLoginModal();
    openPendingModal();
    expect(open()).toEqual([flag]);
    expect(get(uiState).pendingProtectedModal).toBeNull();
  });

  it('the input device dialog needs no login', () => {
    openDialog('settings');
    expect(open()).toEqual(['isSettingsModalOpen']);
  });

  it('a cancelled login leaves nothing pending', () => {
    openDialog('offset');
    cancelAdminLoginModal();
    openDialog('display');
    openPendingModal();
    expect(open()).toEqual(['isDisplayModalOpen']);
  });

  it('is kept for five minutes from the last login, not from the last use', async () => {
    await logIn();
    vi.advanceTimersByTime(LOGIN_KEEP_MS - 1);
    openDialog('offset');
    expect(open()).toEqual(['isOffsetModalOpen']); // asked once only
    vi.advanceTimersByTime(1);
    // The dialog open when the keep ends stays open; the next opening asks again.
    expect(open()).toEqual(['isOffsetModalOpen']);
    closeOffsetModal();
    openDialog('offset');
    expect(open()).toEqual(['isAdminLoginModalOpen']);

    await logIn();
    vi.advanceTimersByTime(LOGIN_KEEP_MS - 1000);
    await logIn(); // a new login restarts the keep
    vi.advanceTimersByTime(LOGIN_KEEP_MS - 1);
    expect(authState.isAuthenticated()).toBe(true);
    expect(get(authState).expiresAt).toBe(Date.now() + 1);
    vi.advanceTimersByTime(1);
    expect(get(authState)).toEqual({ isAuthenticated: false, expiresAt: null });
  });

  it("the back end's status can end the keep but never start it", async () => {
    host.answer('is_admin_authenticated', true);
    await authState.checkStatus();
    expect(authState.isAuthenticated()).toBe(false);
    await logIn();
    host.refuse('is_admin_authenticated', 'poisoned');
    await authState.checkStatus();
    expect(authState.isAuthenticated()).toBe(true);
    host.answer('is_admin_authenticated', false);
    await authState.checkStatus();
    expect(authState.isAuthenticated()).toBe(false);
  });

  it('a refused login passes the refusal on and keeps no login', async () => {
    host.refuse('admin_login', 'lock poisoned');
    await expect(authState.login('secret')).rejects.toBe('lock poisoned');
    expect(authState.isAuthenticated()).toBe(false);
  });
});

describe('a new password', () => {
  it.each([
    ['', 'abc', 'xyz', 'Current password is required'], // checked first
    ['old', 'abc', 'abc', 'Password must be at least 4 characters'],
    ['old', 'abcd', 'abce', 'Passwords do not match'],
    ['old', 'abcd', 'abcd', null],
  ])('current %j, new %j, confirmed %j: %s', (current, next, confirm, problem) => {
    expect(passwordChangeProblem(current, next, confirm)).toBe(problem);
  });
});
