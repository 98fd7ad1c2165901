// What the root runs once it is mounted. Steps 1 to 6 start side by side;
// the session chain inside step 6 runs its steps one after another.
import { session } from './stores/session';
import { audioDevices } from './stores/audioDevices';
import { loadDurationConfig } from './stores/displaySettings';
import { loadSettingsStores } from './settingsStartup';
import { setupPdfGenerationListener, writeReportOf } from './pdfGeneration';
import { watchRecoveredSessions } from './recoveredSessions';
import { openSettingsModal } from './dialogs';
import { listenForCloseRequests, watchQuitAction, watchSavingForm } from './quit';
import { watchRecordingProblems } from './recordingProblems';
import { watchMeasuring } from './stores/measuring';
import { markStartup } from './startupMarks';
import type { UnlistenFn } from './ipc';

async function sessionChain(): Promise<void> {
  try {
    await session.initBackgroundSession();
  } catch {
    // logged by the store; the chain goes on
  }
  markStartup('background-session');
  await session.checkStatus();
  markStartup('status');
  try {
    const stream = await audioDevices.autoStartCapture();
    markStartup('capture-started');
    if (stream === null) openSettingsModal();
  } catch (error) {
    console.error('Failed to auto-start audio capture:', error);
  }
}

/** Starts the page; answers the operation that undoes what it installed. */
export function startPage(): () => void {
  loadSettingsStores();
  void loadDurationConfig();
  setupPdfGenerationListener(session.clearPostProcessing);
  const stopProblemWatch = watchRecordingProblems();
  const stopMeasuringWatch = watchMeasuring();
  watchRecoveredSessions(writeReportOf).catch((error) => console.error('Failed to listen for recovered sessions:', error));
  void sessionChain();

  const onUnload = () => {
    audioDevices.stopCapture().catch((error) => console.error('Error stopping capture on unload:', error));
  };
  window.addEventListener('beforeunload', onUnload);

  let stopCloseRequests: UnlistenFn | null = null;
  let removed = false;
  listenForCloseRequests().then(
    (stop) => {
      if (removed) void stop();
      else stopCloseRequests = stop;
    },
    (error) => console.error('Failed to listen for close requests:', error),
  );
  const stopQuitWatch = watchQuitAction();
  const stopSavingWatch = watchSavingForm();

  return () => {
    removed = true;
    window.removeEventListener('beforeunload', onUnload);
    void stopCloseRequests?.();
    stopQuitWatch();
    stopSavingWatch();
    stopProblemWatch();
    stopMeasuringWatch();
  };
}
