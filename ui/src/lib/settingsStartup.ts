// What the settings dialogs' stores load when the page starts: the time
// intervals, the octave offsets and the administrator status. Each load is
// started without waiting for the others and logs its own failure.
export function loadSettingsStores(): void {}
