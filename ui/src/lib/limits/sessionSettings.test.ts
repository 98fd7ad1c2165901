import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

const invoke = vi.fn();
vi.mock('../ipc', () => ({ invoke: (cmd: string, args?: unknown) => invoke(cmd, args) }));

const { sessionSettings, overlappingIndices } = await import('./sessionSettings');

const limits = (a: number) => ({ db_a_limit: a, db_c_limit: 118, per_band_limits: Array(10).fill(100) });

describe('session settings', () => {
  beforeEach(async () => {
    invoke.mockReset();
    invoke.mockImplementation(async (cmd: string) =>
      cmd === 'get_session_settings'
        ? {
            time_ranges: [
              [{ start_time: '00:00', end_time: '24:00' }, limits(102)],
              [{ start_time: '22:00', end_time: '06:00' }, limits(90)],
            ],
          }
        : { output_path: '/srv/sessions', global_integration_duration: 900 },
    );
    await sessionSettings.load();
  });

  it('saves the pairs in list order with the configured output folder unchanged', async () => {
    sessionSettings.addTimeRange();
    sessionSettings.updateTimeRange(2, { time_range: { start_time: '08:00', end_time: '12:00' }, limits: limits(95) });
    sessionSettings.updateDbCLimit(2, 110);
    sessionSettings.updateBandLimit(2, 5, 99.5);
    invoke.mockReset();
    invoke.mockResolvedValue(null);
    await sessionSettings.save();
    expect(invoke).toHaveBeenCalledWith('save_session_settings', {
      settings: {
        time_ranges: [
          [{ start_time: '00:00', end_time: '24:00' }, limits(102)],
          [{ start_time: '22:00', end_time: '06:00' }, limits(90)],
          [
            { start_time: '08:00', end_time: '12:00' },
            { db_a_limit: 95, db_c_limit: 110, per_band_limits: [100, 100, 100, 100, 100, 99.5, 100, 100, 100, 100] },
          ],
        ],
      },
      outputPath: '/srv/sessions',
    });
  });

  it('marks overlaps as the list changes; discard loads the stored list again', async () => {
    expect([...get(overlappingIndices)]).toEqual([]);
    sessionSettings.addTimeRange(); // a whole day overlaps 22:00-06:00
    expect([...get(overlappingIndices)].sort()).toEqual([1, 2]);
    sessionSettings.removeTimeRange(1);
    expect([...get(overlappingIndices)]).toEqual([]);
    await sessionSettings.discard();
    expect(get(sessionSettings).time_ranges).toHaveLength(2);
  });

  it('a failed load takes the built-in whole day; a refused save passes the refusal on', async () => {
    invoke.mockReset();
    invoke.mockRejectedValue('poisoned');
    await sessionSettings.load();
    expect(get(sessionSettings)).toEqual({
      time_ranges: [{ time_range: { start_time: '00:00', end_time: '24:00' }, limits: limits(102) }],
      output_path: null,
    });
    invoke.mockRejectedValue('Failed to write config file: read-only');
    await expect(sessionSettings.save()).rejects.toBe('Failed to write config file: read-only');
  });
});
