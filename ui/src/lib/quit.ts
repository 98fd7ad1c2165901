// The quit confirmation's moving parts outside the dialog itself: the back
// end's refusal of a close, the quit after "Stop & Quit", and the saving
// form closing the window once no report is being saved any more.
import { get } from 'svelte/store';
import { getCurrentWindow, type UnlistenFn } from './ipc';
import { session } from './stores/session';
import { audioDevices } from './stores/audioDevices';
import { uiState } from './stores/uiState';

/** The back end refused a close: `unsaved` tells which form to show. */
export function onCloseRequested(unsaved: boolean): void {
  uiState.openQuitConfirmationModal(unsaved);
}

export function listenForCloseRequests(): Promise<UnlistenFn> {
  return getCurrentWindow().listen('close-requested', (event) => onCloseRequested(event.payload === true));
}

/** "Stop & Quit": a failed stop is ignored, the close request decides. */
export async function stopAndQuit(): Promise<void> {
  try {
    await session.stopRecording();
  } catch (error) {
    console.error('Error stopping recording:', error);
  }
  uiState.confirmQuit('stop');
}

async function quitAfterStop(): Promise<void> {
  const window = getCurrentWindow();
  try {
    await audioDevices.stopCapture();
    await window.close();
  } catch (error) {
    console.error('Error during quit:', error);
    try {
      await window.close();
    } catch (closeError) {
      console.error('Failed to close window:', closeError);
    }
  }
}

/** Runs the quit each time `pendingQuitAction` changes to "stop". */
export function watchQuitAction(): () => void {
  let previous = get(uiState).pendingQuitAction;
  return uiState.subscribe((state) => {
    const action = state.pendingQuitAction;
    if (action === 'stop' && previous !== 'stop') void quitAfterStop();
    previous = action;
  });
}

/**
 * While the saving form is open and no report is being saved, the form closes
 * and asks to close the window again. It first marks the session saved: when
 * the page was reloaded between a stop and its report, no report will ever be
 * drawn, and without the mark the back end would refuse the close for ever.
 */
export function watchSavingForm(): () => void {
  let closing = false;
  const check = async () => {
    const ui = get(uiState);
    if (closing || !ui.isQuitConfirmationModalOpen || !ui.quitIsPostProcessing) return;
    if (get(session).isPostProcessing) return;
    closing = true;
    try {
      await session.clearPostProcessing();
      const still = get(uiState);
      // The person may have cancelled meanwhile.
      if (!still.isQuitConfirmationModalOpen || !still.quitIsPostProcessing) return;
      uiState.closeQuitConfirmationModal();
      await getCurrentWindow().close();
    } catch (error) {
      console.error('Failed to close window:', error);
    } finally {
      closing = false;
    }
  };
  const stopUi = uiState.subscribe(() => void check());
  const stopSession = session.subscribe(() => void check());
  return () => {
    stopUi();
    stopSession();
  };
}
