import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  DEFAULT_DISPLAY_SETTINGS,
  displaySettings,
  loadDisplaySettings,
  sanitizeDisplaySettings,
  saveDisplaySettings,
  secondaryIntegrationDuration,
  blinkingOffsetA,
  STORAGE_KEY,
} from './displaySettings';
import { formFromStores, saveDisplayForm } from '../displayForm';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fakeHost';

const storageWith = (text: string | null) => ({ getItem: (key: string) => (key === STORAGE_KEY ? text : null) });
const d = DEFAULT_DISPLAY_SETTINGS;

describe('loading the stored display settings', () => {
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => errors.mockRestore());

  it.each([
    { what: 'no entry: the defaults', stored: null, expected: d },
    { what: 'only meterSegments 30', stored: '{"meterSegments":30}', expected: { ...d, meterSegments: 30 } },
    { what: 'a null red index: 16', stored: '{"meterFirstRedIndex":null}', expected: d },
    { what: 'unknown keys are ignored', stored: '{"theme":"light","showSpectrum":false}', expected: { ...d, showSpectrum: false } },
    { what: 'a JSON value that is no object', stored: '42', expected: d },
    { what: 'values of the wrong type', stored: '{"meterSegments":"30","blinkingEnabled":1}', expected: d },
    // Out of bounds: each value is brought to the nearest bound.
    {
      what: 'too many segments',
      stored: '{"meterSegments":500,"meterFirstRedIndex":400}',
      expected: { ...d, meterSegments: 60, meterFirstRedIndex: 59 },
    },
    { what: 'too few segments', stored: '{"meterSegments":2}', expected: { ...d, meterSegments: 4, meterFirstRedIndex: 3 } },
    { what: 'zero dB per segment', stored: '{"meterDbPerSegment":0}', expected: { ...d, meterDbPerSegment: 0.5 } },
    { what: 'huge dB per segment', stored: '{"meterDbPerSegment":40}', expected: { ...d, meterDbPerSegment: 10 } },
    { what: 'red index 0', stored: '{"meterFirstRedIndex":0}', expected: { ...d, meterFirstRedIndex: 1 } },
    {
      what: 'red index at the segment count',
      stored: '{"meterSegments":10,"meterFirstRedIndex":10}',
      expected: { ...d, meterSegments: 10, meterFirstRedIndex: 9 },
    },
    { what: 'fractional segments', stored: '{"meterSegments":12.4}', expected: { ...d, meterSegments: 12, meterFirstRedIndex: 11 } },
    {
      what: 'spectrum minimum above maximum',
      stored: '{"spectrumMinDb":130,"spectrumMaxDb":100}',
      expected: { ...d, spectrumMinDb: 99, spectrumMaxDb: 100 },
    },
    {
      what: 'spectrum range beyond 0..200',
      stored: '{"spectrumMinDb":-20,"spectrumMaxDb":900}',
      expected: { ...d, spectrumMinDb: 0, spectrumMaxDb: 200 },
    },
  ])('$what', ({ stored, expected }) => {
    expect(loadDisplaySettings(storageWith(stored))).toEqual(expected);
    expect(errors).not.toHaveBeenCalled();
  });

  it('an entry that is not JSON gives the defaults and a console line', () => {
    expect(loadDisplaySettings(storageWith('{not json'))).toEqual(d);
    expect(errors).toHaveBeenCalledWith('Failed to load display settings from localStorage:', expect.any(SyntaxError));
  });
});

describe('storing the display settings', () => {
  it('writes compact JSON with the keys in their fixed order', () => {
    const written: [string, string][] = [];
    const shuffled = {
      meterFirstRedIndex: 9,
      showSpectrum: false,
      meterSegments: 10,
      spectrumMaxDb: 130,
      blinkingEnabled: true,
      spectrumMinDb: 40,
      meterDbPerSegment: 1,
    };
    saveDisplaySettings(shuffled, { setItem: (k, v) => void written.push([k, v]) });
    expect(written).toEqual([
      [
        'tarvo-display-settings',
        '{"showSpectrum":false,"blinkingEnabled":true,"spectrumMinDb":40,"spectrumMaxDb":130,"meterSegments":10,"meterDbPerSegment":1,"meterFirstRedIndex":9}',
      ],
    ]);
  });

  it('a failed write is logged and the store keeps the new record', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    // No local storage in this environment: every write fails.
    displaySettings.updateSettings({ ...d, meterSegments: 30 });
    expect(get(displaySettings).meterSegments).toBe(30);
    expect(errors).toHaveBeenCalledWith('Failed to save display settings to localStorage:', expect.any(Error));
    displaySettings.updateSettings({ ...d });
    errors.mockRestore();
  });

  it('an emptied field keeps the value it had', () => {
    const previous = { ...d, meterSegments: 30, meterFirstRedIndex: 25 };
    expect(sanitizeDisplaySettings({ ...previous, meterSegments: null, meterFirstRedIndex: null, spectrumMaxDb: null }, previous)).toEqual(
      previous,
    );
  });

  it('fewer segments pull the red index below the new count', () => {
    expect(sanitizeDisplaySettings({ ...d, meterSegments: 10 }, d).meterFirstRedIndex).toBe(9);
  });
});

describe('saving the display dialog', () => {
  let host: FakeHost;
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    host = installFakeHost();
    host.answer('get_app_config', {
      global_integration_duration: 900,
      per_band_integration_duration: 10,
      secondary_integration_duration: 10,
      danger_limit_a: 1,
      danger_limit_c: 2,
    });
    errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    secondaryIntegrationDuration.set(10);
    blinkingOffsetA.set(1);
  });
  afterEach(() => {
    removeFakeHost();
    displaySettings.updateSettings({ ...d });
    errors.mockRestore();
  });

  it('sends the duration, then both offsets, also with blinking off, holding each to its bounds', async () => {
    await saveDisplayForm({
      ...formFromStores(),
      blinkingEnabled: false,
      secondaryIntegrationDuration: 9000,
      blinkingOffsetA: null,
      blinkingOffsetC: 7,
    });
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_app_config', {}],
      ['update_app_config', { globalIntegrationDuration: 900, perBandIntegrationDuration: 10, secondaryIntegrationDuration: 3600 }],
      ['update_danger_limits', { dangerLimitA: 1, dangerLimitC: 5 }],
    ]);
    expect(get(secondaryIntegrationDuration)).toBe(3600);
  });

  it('a refused duration keeps the page value and the offsets are still sent', async () => {
    host.refuse('update_app_config', 'Failed to write config file: read-only');
    await saveDisplayForm({ ...formFromStores(), secondaryIntegrationDuration: 30 });
    expect(get(secondaryIntegrationDuration)).toBe(10);
    expect(errors).toHaveBeenCalledWith('Failed to save secondary integration duration:', 'Failed to write config file: read-only');
    expect(host.commands()).toContain('update_danger_limits');
  });
});
