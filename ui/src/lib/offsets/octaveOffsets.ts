// The octave-band offsets added to the A- and C-weighted levels: the values
// last loaded or saved, and the drafts the offsets dialog edits.
import { derived, get, writable } from 'svelte/store';
import { invoke } from '../ipc';
import type { OctaveOffsets as StoredOffsets } from '../contract';

export interface OctaveOffsets extends StoredOffsets {
  draft_a: number[];
  draft_c: number[];
  /**
   * The values came from the back end. Until they have, saving would write
   * zeros over the configured offsets, so the dialog keeps "Save" disabled.
   */
  loaded: boolean;
}

const zeros = () => Array<number>(10).fill(0);

function createOctaveOffsets() {
  const store = writable<OctaveOffsets>({
    offsets_a: zeros(),
    offsets_c: zeros(),
    draft_a: zeros(),
    draft_c: zeros(),
    loaded: false,
  });
  const { subscribe, update, set } = store;

  async function load(): Promise<void> {
    try {
      const answer = await invoke('get_octave_offsets');
      set({
        offsets_a: [...answer.offsets_a],
        offsets_c: [...answer.offsets_c],
        draft_a: [...answer.offsets_a],
        draft_c: [...answer.offsets_c],
        loaded: true,
      });
    } catch (error) {
      console.error('Failed to load offsets:', error);
      set({ offsets_a: zeros(), offsets_c: zeros(), draft_a: zeros(), draft_c: zeros(), loaded: false });
    }
  }

  async function save(): Promise<void> {
    const { draft_a, draft_c, loaded } = get(store);
    if (!loaded) throw new Error('The offsets have not been loaded');
    try {
      await invoke('save_octave_offsets', { offsetsA: draft_a, offsetsC: draft_c });
    } catch (error) {
      console.error('Failed to save offsets:', error);
      throw error;
    }
    update((o) => ({ ...o, offsets_a: [...draft_a], offsets_c: [...draft_c] }));
  }

  const setAt = (values: number[], position: number, value: number) => values.map((v, i) => (i === position ? value : v));

  return {
    subscribe,
    load,
    save,
    updateOffsetA: (position: number, value: number) => update((o) => ({ ...o, draft_a: setAt(o.draft_a, position, value) })),
    updateOffsetC: (position: number, value: number) => update((o) => ({ ...o, draft_c: setAt(o.draft_c, position, value) })),
    discard: () => update((o) => ({ ...o, draft_a: [...o.offsets_a], draft_c: [...o.offsets_c] })),
  };
}

export const octaveOffsets = createOctaveOffsets();
export const offsetDraftA = derived(octaveOffsets, (o) => o.draft_a);
export const offsetDraftC = derived(octaveOffsets, (o) => o.draft_c);
