// Opening and closing the settings dialogs: refused while a recording runs,
// and the calibration, time intervals and offsets dialogs only after the
// administrator login.
import { get } from 'svelte/store';
import { registerDialogOpener } from '../dialogs';
import { sessionNow } from '../stores/session';
import { uiState, type UiState } from '../stores/uiState';
import { toast } from '../toast';
import { authState } from './authState';

export type ProtectedModal = 'calibration' | 'limits' | 'offset';

const set = (patch: Partial<UiState>) => uiState.update((state) => ({ ...state, ...patch }));

const guarded: Record<ProtectedModal, { flag: keyof UiState; refusal: string }> = {
  calibration: {
    flag: 'isCalibrationModalOpen',
    refusal: 'Cannot open Calibration while recording is in progress',
  },
  limits: { flag: 'isLimitsModalOpen', refusal: 'Cannot modify time intervals while recording is in progress' },
  offset: { flag: 'isOffsetModalOpen', refusal: 'Cannot modify octave band offsets while recording is in progress' },
};

function refusedWhileRecording(refusal: string): boolean {
  if (!sessionNow().isRecording) return false;
  toast.warning(refusal, 5000);
  return true;
}

function openGuarded(name: ProtectedModal): void {
  const { flag, refusal } = guarded[name];
  if (refusedWhileRecording(refusal)) return;
  if (authState.isAuthenticated()) set({ [flag]: true });
  else set({ isAdminLoginModalOpen: true, pendingProtectedModal: name });
}

export const openSettingsModal = () => {
  if (!refusedWhileRecording('Cannot configure audio device while recording is in progress')) {
    set({ isSettingsModalOpen: true });
  }
};
export const openCalibrationModal = () => openGuarded('calibration');
export const openLimitsModal = () => openGuarded('limits');
export const openOffsetModal = () => openGuarded('offset');

export const closeSettingsModal = () => set({ isSettingsModalOpen: false });
export const closeCalibrationModal = () => set({ isCalibrationModalOpen: false });
export const closeLimitsModal = () => set({ isLimitsModalOpen: false });
export const closeOffsetModal = () => set({ isOffsetModalOpen: false });

/** Opens the guarded dialog the login was asked for, if any. */
export function openPendingModal(): void {
  const pending = get(uiState).pendingProtectedModal as ProtectedModal | null;
  set({ pendingProtectedModal: null });
  if (pending && pending in guarded) set({ [guarded[pending].flag]: true });
}

export const closeAdminLoginModal = () => set({ isAdminLoginModalOpen: false });
export const cancelAdminLoginModal = () => set({ isAdminLoginModalOpen: false, pendingProtectedModal: null });
export const openSetAdminPasswordModal = (changeMode: boolean) =>
  set({ isSetAdminPasswordModalOpen: true, setAdminPasswordChangeMode: changeMode });
export const closeSetAdminPasswordModal = () => set({ isSetAdminPasswordModalOpen: false, pendingProtectedModal: null });

/** Routes the side menu's entries (and the start-up's dialog) through the gate. */
export function installAdminGate(): () => void {
  const undo = [
    registerDialogOpener('settings', openSettingsModal),
    registerDialogOpener('calibration', openCalibrationModal),
    registerDialogOpener('limits', openLimitsModal),
    registerDialogOpener('offset', openOffsetModal),
  ];
  return () => undo.forEach((u) => u());
}
