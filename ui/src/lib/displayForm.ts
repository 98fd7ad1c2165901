// The display dialog's fields and their saving. Every field is held to its
// bounds on saving; an emptied field keeps the value it had.
import { get } from 'svelte/store';
import {
  blinkingOffsetA,
  blinkingOffsetC,
  bounded,
  boundedWhole,
  displaySettings,
  LIMITS,
  sanitizeDisplaySettings,
  saveBlinkingOffsets,
  saveSecondaryIntegrationDuration,
  secondaryIntegrationDuration,
  type DisplaySettings,
} from './stores/displaySettings';

/** The dialog's fields: number fields hold null while emptied. */
export type DisplayForm = { [K in keyof DisplaySettings]: DisplaySettings[K] extends number ? number | null : boolean } & {
  secondaryIntegrationDuration: number | null;
  blinkingOffsetA: number | null;
  blinkingOffsetC: number | null;
};

export function formFromStores(): DisplayForm {
  return {
    ...get(displaySettings),
    secondaryIntegrationDuration: get(secondaryIntegrationDuration),
    blinkingOffsetA: get(blinkingOffsetA),
    blinkingOffsetC: get(blinkingOffsetC),
  };
}

/** "Save": the page's settings first, then the duration, then both offsets (also with blinking off). */
export async function saveDisplayForm(form: DisplayForm): Promise<void> {
  displaySettings.updateSettings(sanitizeDisplaySettings(form, get(displaySettings)));
  const { min: dMin, max: dMax } = LIMITS.secondaryIntegrationDuration;
  await saveSecondaryIntegrationDuration(boundedWhole(form.secondaryIntegrationDuration, get(secondaryIntegrationDuration), dMin, dMax));
  const { min: oMin, max: oMax } = LIMITS.blinkingOffset;
  await saveBlinkingOffsets(
    bounded(form.blinkingOffsetA, get(blinkingOffsetA), oMin, oMax),
    bounded(form.blinkingOffsetC, get(blinkingOffsetC), oMin, oMax),
  );
}
