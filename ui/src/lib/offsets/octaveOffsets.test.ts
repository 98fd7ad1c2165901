import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

const invoke = vi.fn();
vi.mock('../ipc', () => ({ invoke: (cmd: string, args?: unknown) => invoke(cmd, args) }));

const { octaveOffsets, offsetDraftA, offsetDraftC } = await import('./octaveOffsets');

const stored = {
  offsets_a: [-1, 0, 0, 0, 0, 0, 0, 0, 0.5, 2],
  offsets_c: [3, 0, 0, 0, 0, 0, 0, 0, -0.5, -2],
};

describe('octave offset drafts', () => {
  beforeEach(async () => {
    invoke.mockReset();
    invoke.mockResolvedValueOnce(stored);
    await octaveOffsets.load();
    invoke.mockReset();
  });

  it('edits go to the drafts and are sent whole, unshown bands as loaded', async () => {
    octaveOffsets.updateOffsetA(5, 1.5);
    octaveOffsets.updateOffsetC(1, 2);
    octaveOffsets.updateOffsetA(3, 25); // not clamped
    expect(get(octaveOffsets).offsets_a).toEqual(stored.offsets_a);
    invoke.mockResolvedValueOnce(null);
    await octaveOffsets.save();
    expect(invoke).toHaveBeenCalledWith('save_octave_offsets', {
      offsetsA: [-1, 0, 0, 25, 0, 1.5, 0, 0, 0.5, 2],
      offsetsC: [3, 2, 0, 0, 0, 0, 0, 0, -0.5, -2],
    });
    expect(get(octaveOffsets).offsets_a).toEqual(get(offsetDraftA));
    expect(get(octaveOffsets).offsets_c).toEqual(get(offsetDraftC));
  });

  it('discard brings back the saved values; a refused save keeps the drafts', async () => {
    octaveOffsets.updateOffsetA(2, 4);
    invoke.mockRejectedValueOnce('Failed to write config file: full');
    await expect(octaveOffsets.save()).rejects.toBe('Failed to write config file: full');
    expect(get(offsetDraftA)[2]).toBe(4);
    expect(get(octaveOffsets).offsets_a).toEqual(stored.offsets_a);
    octaveOffsets.discard();
    expect(get(offsetDraftA)).toEqual(stored.offsets_a);
  });

  it('after a failed load nothing is saved, so zeros never overwrite the stored offsets', async () => {
    expect(get(octaveOffsets).loaded).toBe(true);
    invoke.mockRejectedValueOnce('poisoned');
    await octaveOffsets.load();
    expect(get(octaveOffsets)).toMatchObject({ loaded: false, draft_a: Array(10).fill(0) });
    octaveOffsets.updateOffsetA(5, 1);
    await expect(octaveOffsets.save()).rejects.toThrow('The offsets have not been loaded');
    expect(invoke).not.toHaveBeenCalledWith('save_octave_offsets', expect.anything());
  });
});
