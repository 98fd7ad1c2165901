// Whole records of the contract for tests that care about a field or two.
import type { DeviceInfo } from '../contract';

/** An input device named `name`, with plain values for every other field. */
export function device(name: string): DeviceInfo {
  return {
    name,
    id: name,
    is_default: false,
    max_input_channels: 2,
    max_output_channels: 0,
    supported_sample_rates: [48000],
    default_sample_rate: 48000,
  };
}
