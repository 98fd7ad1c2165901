// Which dialogs and overlays are open. Every dialog opens and closes only
// through the operations below, so one record tells the whole picture.
import { writable } from 'svelte/store';

export type PendingQuitAction = 'stop' | 'cancel' | undefined;

export interface UiState {
  isSettingsModalOpen: boolean;
  isCalibrationModalOpen: boolean;
  isLimitsModalOpen: boolean;
  isOffsetModalOpen: boolean;
  isAdminLoginModalOpen: boolean;
  isSetAdminPasswordModalOpen: boolean;
  setAdminPasswordChangeMode: boolean;
  pendingProtectedModal: string | null;
  isDisplayModalOpen: boolean;
  isHelpModalOpen: boolean;
  sidebarOpen?: boolean;
  isQuitConfirmationModalOpen: boolean;
  quitIsPostProcessing: boolean;
  pendingQuitAction?: PendingQuitAction;
}

function initialUiState(): UiState {
  return {
    isSettingsModalOpen: false,
    isCalibrationModalOpen: false,
    isLimitsModalOpen: false,
    isOffsetModalOpen: false,
    isAdminLoginModalOpen: false,
    isSetAdminPasswordModalOpen: false,
    setAdminPasswordChangeMode: false,
    pendingProtectedModal: null,
    isDisplayModalOpen: false,
    isHelpModalOpen: false,
    isQuitConfirmationModalOpen: false,
    quitIsPostProcessing: false,
  };
}

const store = writable<UiState>(initialUiState());

const set = (patch: Partial<UiState>) => store.update((state) => ({ ...state, ...patch }));

export const uiState = {
  subscribe: store.subscribe,
  /** Raw update, for the dialog operations that other modules add. */
  update: store.update,
  /** Back to everything closed (tests and a fresh page). */
  reset: () => store.set(initialUiState()),

  openDisplayModal: () => set({ isDisplayModalOpen: true }),
  closeDisplayModal: () => set({ isDisplayModalOpen: false }),
  openHelpModal: () => set({ isHelpModalOpen: true }),
  closeHelpModal: () => set({ isHelpModalOpen: false }),
  toggleSidebar: () => store.update((state) => ({ ...state, sidebarOpen: !state.sidebarOpen })),

  openQuitConfirmationModal: (postProcessing = false) => set({ isQuitConfirmationModalOpen: true, quitIsPostProcessing: postProcessing }),
  closeQuitConfirmationModal: () => set({ isQuitConfirmationModalOpen: false, quitIsPostProcessing: false, pendingQuitAction: undefined }),
  confirmQuit: (action: PendingQuitAction) => set({ isQuitConfirmationModalOpen: false, pendingQuitAction: action }),
  cancelQuit: () => set({ isQuitConfirmationModalOpen: false, pendingQuitAction: undefined }),
};
