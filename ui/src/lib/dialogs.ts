// The one road from the side menu to the dialogs. Each menu entry asks for a
// dialog by name; the dialog's owner may register its own opener (for
// instance one that asks for the administrator password first). Without a
// registered opener the dialog's `uiState` flag is set directly.
import { get, writable } from 'svelte/store';
import { uiState, type UiState } from './stores/uiState';

export type DialogName = 'settings' | 'calibration' | 'limits' | 'offset' | 'display' | 'help';

const flags: Record<DialogName, keyof UiState> = {
  settings: 'isSettingsModalOpen',
  calibration: 'isCalibrationModalOpen',
  limits: 'isLimitsModalOpen',
  offset: 'isOffsetModalOpen',
  display: 'isDisplayModalOpen',
  help: 'isHelpModalOpen',
};

const openers = writable<Partial<Record<DialogName, () => void>>>({});

/** Replaces how a dialog opens; returns the operation that restores the default. */
export function registerDialogOpener(name: DialogName, open: () => void): () => void {
  openers.update((all) => ({ ...all, [name]: open }));
  return () =>
    openers.update((all) => {
      if (all[name] !== open) return all;
      const rest = { ...all };
      delete rest[name];
      return rest;
    });
}

export function openDialog(name: DialogName): void {
  const open = get(openers)[name];
  if (open) open();
  else uiState.update((state) => ({ ...state, [flags[name]]: true }));
}

/** The operations the side menu and the start-up name. */
export const openSettingsModal = () => openDialog('settings');
export const openCalibrationModal = () => openDialog('calibration');
export const openLimitsModal = () => openDialog('limits');
export const openOffsetModal = () => openDialog('offset');
