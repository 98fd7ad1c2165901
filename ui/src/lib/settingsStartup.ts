// What the settings dialogs' stores load when the page starts: the time
// intervals, the octave offsets and the administrator status. Each load is
// started without waiting for the others and logs its own failure.
import { authState } from './admin/authState';
import { sessionSettings } from './limits/sessionSettings';
import { octaveOffsets } from './offsets/octaveOffsets';

export function loadSettingsStores(): void {
  void sessionSettings.load();
  void octaveOffsets.load();
  void authState.checkStatus();
}
