import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { device } from '../testing/records';

const invoke = vi.fn();
vi.mock('../ipc', () => ({ invoke: (cmd: string, args?: unknown) => invoke(cmd, args) }));

const { audioDevices, sortDevices } = await import('./audioDevices');
const { toasts, toast } = await import('../toast');

describe('device order', () => {
  it.each([
    [
      'calibrated first, then by name',
      [
        ['b-mic', true],
        ['A-mic', false],
        ['c-mic', true],
      ],
      ['b-mic', 'c-mic', 'A-mic'],
    ],
    [
      'names compare as the locale does, not by code point',
      [
        ['b', false],
        ['B', false],
        ['a', false],
        ['Ä', false],
      ],
      ['a', 'Ä', 'b', 'B'],
    ],
    [
      'numbers in names are plain text',
      [
        ['Mic 10', true],
        ['Mic 2', true],
      ],
      ['Mic 10', 'Mic 2'],
    ],
  ])('%s', (_, devices, expected) => {
    const marked = (devices as [string, boolean][]).map(([name, calibrated]) => ({ device: device(name), calibrated }));
    expect(sortDevices(marked).map((d) => d.name)).toEqual(expected);
  });

  it('loads the list with each status, a refused status counting as not calibrated', async () => {
    const status: Record<string, boolean | Error> = { 'b-mic': true, 'A-mic': new Error('unreadable'), 'c-mic': true };
    invoke.mockImplementation(async (cmd: string, args?: { deviceName: string }) => {
      if (cmd === 'list_audio_input_devices') return ['A-mic', 'b-mic', 'c-mic', 'd-mic'].map((name) => device(name));
      if (cmd === 'get_calibration_status') {
        const answer = status[args!.deviceName] ?? false;
        if (answer instanceof Error) throw answer.message;
        return answer;
      }
      throw `unexpected ${cmd}`;
    });
    const listed = await audioDevices.loadInputDevices();
    expect(listed.map((d) => d.name)).toEqual(['b-mic', 'c-mic', 'A-mic', 'd-mic']);
    expect(get(audioDevices).inputDevices).toEqual(listed);
  });
});

describe('choosing and starting', () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it('a chosen device carries its calibration status; a failed check counts as false', async () => {
    invoke.mockResolvedValueOnce(true);
    await audioDevices.selectInputDevice(device('venue.monitor'));
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: { name: 'venue.monitor' }, isSelectedInputCalibrated: true });
    invoke.mockRejectedValueOnce('no folder');
    await audioDevices.selectInputDevice(device('other'));
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: { name: 'other' }, isSelectedInputCalibrated: false });
    await audioDevices.selectInputDevice(null);
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: null, isSelectedInputCalibrated: false });
  });

  it.each([
    ['venue.monitor', 'venue.monitor'],
    ['', null],
    [undefined, null],
  ])('starting %j sends deviceName %j', async (name, sent) => {
    invoke.mockResolvedValueOnce('stream-1');
    expect(await audioDevices.startCapture(name)).toBe('stream-1');
    expect(invoke).toHaveBeenCalledWith('start_audio_capture', { deviceName: sent });
  });

  it('the automatic start looks up the running device without changing the list', async () => {
    const before = get(audioDevices).inputDevices;
    let running = false;
    const answers: Record<string, unknown> = {
      auto_start_audio_capture: 'stream-2',
      list_audio_input_devices: [device('a-mic'), device('b-mic')],
      get_calibration_status: true,
    };
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'auto_start_audio_capture') running = true;
      if (cmd !== 'get_stream_status') return answers[cmd];
      if (!running) throw 'No stream running';
      return { stream_id: 'stream-2', device_name: 'b-mic' };
    });
    expect(await audioDevices.autoStartCapture()).toBe('stream-2');
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: { name: 'b-mic' }, isSelectedInputCalibrated: true });
    expect(get(audioDevices).inputDevices).toBe(before);

    invoke.mockReset();
    invoke
      .mockRejectedValueOnce('No stream running')
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce([device('a-mic')]);
    expect(await audioDevices.autoStartCapture()).toBeNull();
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['get_stream_status', 'auto_start_audio_capture', 'list_audio_input_devices']);
    expect(get(audioDevices).inputDevices).toBe(before);
  });

  it('with no device remembered and no sound server, the start fails with the sound server, not with no device', async () => {
    const down = 'Failed to enumerate input devices: No PulseAudio-compatible sound server is running';
    invoke.mockReset();
    invoke.mockRejectedValueOnce('No stream running').mockResolvedValueOnce(null).mockRejectedValueOnce(down);
    const { captureStarts } = await import('./audioDevices');
    await expect(audioDevices.autoStartCapture()).rejects.toBe(down);
    expect(get(captureStarts)).toMatchObject({ state: 'failed', text: down });
  });

  it('followed, the list and its error follow the sound server going and coming back', async () => {
    vi.useFakeTimers();
    const { FOLLOW_DEVICES_MS } = await import('./audioDevices');
    let server = true;
    invoke.mockReset();
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_calibration_status') return false;
      if (!server) throw 'Failed to enumerate input devices: No PulseAudio-compatible sound server is running';
      return [device('a-mic')];
    });
    const told: (string | null)[] = [];
    const names = () => get(audioDevices).inputDevices.map((d) => d.name);
    try {
      const stop = audioDevices.followInputDevices((error) => told.push(error));
      await vi.advanceTimersByTimeAsync(0);
      expect([names(), get(audioDevices).listError]).toEqual([['a-mic'], null]);
      server = false;
      await vi.advanceTimersByTimeAsync(FOLLOW_DEVICES_MS);
      expect([names(), get(audioDevices).listError]).toEqual([[], expect.stringContaining('No PulseAudio-compatible sound server')]);
      server = true;
      await vi.advanceTimersByTimeAsync(FOLLOW_DEVICES_MS);
      expect([names(), get(audioDevices).listError]).toEqual([['a-mic'], null]);
      expect(told.map((e) => e !== null)).toEqual([false, true, false]);

      // Once no one follows, nothing more is asked.
      stop();
      const asked = invoke.mock.calls.length;
      await vi.advanceTimersByTimeAsync(10 * FOLLOW_DEVICES_MS);
      expect(invoke.mock.calls.length).toBe(asked);
    } finally {
      vi.useRealTimers();
    }
  });

  // A page loaded again mid-recording: the running stream is shown as it is,
  // never stopped and started again under the recording.
  it('a stream that already runs is taken over, not started again', async () => {
    const answers: Record<string, unknown> = {
      get_stream_status: { stream_id: 'stream-7', device_name: 'a-mic' },
      list_audio_input_devices: [device('a-mic'), device('b-mic')],
      get_calibration_status: true,
    };
    invoke.mockImplementation(async (cmd: string) => answers[cmd]);
    expect(await audioDevices.autoStartCapture()).toBe('stream-7');
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: { name: 'a-mic' }, isSelectedInputCalibrated: true });
    const sent = invoke.mock.calls.map(([cmd]) => cmd);
    expect(sent.filter((cmd) => /start|stop/.test(cmd))).toEqual([]);
  });

  it.each([
    [
      'a damaged file',
      'Failed to parse band calibration file: expected value at line 3 column 25 (file "/h/.tarvo/calibrations/m_band.json")',
      true,
    ],
    [
      'a factor that is no calibration',
      'Unusable band calibration file: the calibration factor -5.0 is not a positive finite number (file "/h/.tarvo/calibrations/m_band.json")',
      true,
    ],
    ['no file at all', 'No band calibration found for device: m', false],
  ])('a chosen device without a usable profile because of %s: warned %s', async (_, text, warned) => {
    for (const t of get(toasts)) toast.dismiss(t.id);
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_calibration_status') return false;
      if (cmd === 'load_band_calibration') throw text;
      throw `unexpected ${cmd}`;
    });
    await audioDevices.selectInputDevice(device('m'));
    await audioDevices.selectInputDevice(device('m'));
    expect(get(audioDevices)).toMatchObject({ selectedInputDevice: { name: 'm' }, isSelectedInputCalibrated: false });
    // Shown once, until the person closes it.
    expect(get(toasts).map((t) => [t.type, t.message, t.duration])).toEqual(
      warned ? [['warning', `${text}. "m" counts as not calibrated until it is calibrated again.`, 0]] : [],
    );
  });
});
