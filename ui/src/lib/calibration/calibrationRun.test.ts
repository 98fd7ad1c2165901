import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../testing/fakeHost';
import { device } from '../testing/records';
import { audioDevices } from '../devices/audioDevices';
import { calibrationFigures, calibrationRun, INSTRUCTIONS } from './calibrationRun';

let host: FakeHost;
const profile = { device_id: 'venue.monitor', calibration_factor: 2, calibration_date: '2026-12-17T10:00:00+00:00' };

const listening = () =>
  host.calls.filter((c) => c.cmd === 'plugin:event|listen').length - host.calls.filter((c) => c.cmd === 'plugin:event|unlisten').length;

beforeEach(async () => {
  host = installFakeHost();
  host.answer('get_calibration_status', false);
  await audioDevices.selectInputDevice(device('venue.monitor'));
  calibrationRun.dismiss();
  await settle();
  host.calls.length = 0;
});

afterEach(removeFakeHost);

describe('a calibration', () => {
  it('sends the chosen level and duration, follows progress, and ends following at the result', async () => {
    calibrationRun.chooseLevel(114);
    calibrationRun.chooseDuration(30);
    await calibrationRun.start();
    expect(host.calls.find((c) => c.cmd === 'start_calibration')?.args).toEqual({
      deviceName: 'venue.monitor',
      referenceLevelDb: 114,
      durationSeconds: 30,
    });
    expect(get(calibrationRun).phase).toBe('measuring');
    const seen = [];
    for (const progress of [1 / 3, 2 / 3, 1]) {
      host.emit('calibration-progress', { progress, current_1khz_level: 0.1, samples_collected: 1 });
      seen.push(Math.round(get(calibrationRun).progress));
    }
    expect(seen).toEqual([33, 67, 100]);
    host.emit('calibration-complete', { profile });
    await settle();
    expect(get(calibrationRun)).toMatchObject({ phase: 'results', progress: 0, profile });
    expect(listening()).toBe(0);
    calibrationRun.chooseLevel(94);
    calibrationRun.chooseDuration(3);
  });

  it('an error event returns to the start with its text; a refused start says so', async () => {
    await calibrationRun.start();
    host.emit('calibration-error', { error: 'No audio signal detected at 1 kHz.' });
    await settle();
    expect(get(calibrationRun)).toMatchObject({ phase: 'config', error: 'No audio signal detected at 1 kHz.' });
    expect(listening()).toBe(0);

    host.refuse('start_calibration', "Device 'gone' not found");
    await calibrationRun.start();
    await settle();
    expect(get(calibrationRun)).toMatchObject({ phase: 'config', error: "Failed to start measurement: Device 'gone' not found" });
    expect(listening()).toBe(0);
  });

  it('closed while measuring, later events change nothing', async () => {
    await calibrationRun.start();
    calibrationRun.dismiss();
    await settle();
    host.emit('calibration-progress', { progress: 0.5 });
    host.emit('calibration-complete', { profile: { ...profile, calibration_date: 'later' } });
    expect(get(calibrationRun)).toMatchObject({ phase: 'config', progress: 0, error: '' });
    expect(get(calibrationRun).profile?.calibration_date).not.toBe('later');
  });
});

describe('saving the profile', () => {
  async function withResult() {
    await calibrationRun.start();
    host.emit('calibration-complete', { profile });
    await settle();
    host.calls.length = 0;
  }

  it('stores it, marks the device, closes, lists the devices again and restarts capture on it', async () => {
    await withResult();
    host.answer('list_audio_input_devices', [{ name: 'venue.monitor' }]);
    const close = vi.fn(() => host.calls.push({ cmd: '(closed)', args: undefined }));
    await calibrationRun.save(close);
    expect(host.commands()).toEqual([
      'save_band_calibration',
      '(closed)',
      'list_audio_input_devices',
      'get_calibration_status',
      'start_audio_capture',
    ]);
    expect(host.calls[0].args).toEqual({ profile });
    expect(host.calls.at(-1)!.args).toEqual({ deviceName: 'venue.monitor' });
    expect(get(audioDevices).isSelectedInputCalibrated).toBe(true);
    expect(get(calibrationRun).phase).toBe('config');
  });

  it('a refused save stops there and says why', async () => {
    await audioDevices.selectInputDevice(device('venue.monitor')); // not calibrated again
    await withResult();
    host.refuse('save_band_calibration', 'Failed to write band calibration file: read-only');
    const close = vi.fn();
    await calibrationRun.save(close);
    expect(close).not.toHaveBeenCalled();
    expect(host.commands()).toEqual(['save_band_calibration']);
    expect(get(audioDevices).isSelectedInputCalibrated).toBe(false);
    expect(get(calibrationRun).error).toBe('Failed to save calibration: Failed to write band calibration file: read-only');
  });
});

describe('what the dialog tells of a calibration', () => {
  // One second at 48 kHz of a sine with peak `amplitude`: its energy is amplitude² / 2 per sample.
  const found = (amplitude: number, reference: number) => ({
    ...profile,
    reference_level_db: reference,
    reference_frequency: 1000,
    sample_rate: 48000,
    measured_rms_squared_1000hz: (48000 * (amplitude * amplitude)) / 2,
  });

  it.each([
    [0.5, 94, '-6.0 dBFS at 1 kHz', '+100.0 dB, so the calibrator reads 94.0 dB'],
    [1, 114, '0.0 dBFS at 1 kHz', '+114.0 dB, so the calibrator reads 114.0 dB'],
    [0.001, 94, '-60.0 dBFS at 1 kHz', '+154.0 dB, so the calibrator reads 94.0 dB'],
  ])('a tone of peak %s against %s dB: measured %s, correction %s', (amplitude, reference, measured, correction) => {
    expect(calibrationFigures(found(amplitude, reference))).toEqual({ measured, correction });
  });

  it('each instruction reads as sentences: a space after every full stop', () => {
    expect(INSTRUCTIONS.config).toBe('Attach the calibrator to the mic. Make sure the area is quiet and avoid vibrations.');
    for (const text of Object.values(INSTRUCTIONS)) expect(text).not.toMatch(/\.[^\s.]/);
  });
});
