// Report data of made-up sessions, for the report's tests and its benchmark.

import type { OverflowEvent, SessionPdfData, ReportClip } from '../contract';

const START = Date.UTC(2026, 2, 14, 20, 0, 0);

/** RFC 3339 text as the back end writes it: UTC, "+00:00", fraction only when not zero. */
export function utcText(millis: number, extraNanos = 0): string {
  const iso = new Date(millis).toISOString(); // 2026-03-14T20:00:00.000Z
  const ms = millis % 1000;
  const nanos = ms * 1e6 + extraNanos;
  const fraction = nanos === 0 ? '' : '.' + String(nanos).padStart(9, '0').replace(/0+$/, '');
  return iso.slice(0, 19) + fraction + '+00:00';
}

export function baseSession(): SessionPdfData {
  return {
    name: 'Friday night',
    start_time: utcText(START),
    end_time: utcText(START + 3_725_000),
    duration_secs: 3725.6,
    folder_path: '/home/ada/Documents/tarvo-sessions/Friday night_2026-03-14_21-00-00',
    data_points: 3725,
    config: {
      time_ranges: [
        [
          { start_time: '00:00', end_time: '24:00' },
          { db_a_limit: 102, db_c_limit: 118, per_band_limits: [100, 91, 92, 93, 94, 95, 96, 97, 98.5, 100] },
        ],
      ],
    },
    overflow_events: [],
    wav_files: [],
    statistics: { avg_db_a: 84.21, avg_db_c: 97.5, max_db_a: 103.02, max_db_c: 119 },
    overflow_times: {
      per_band: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
      db_a: 0,
      db_c: 0,
      blinking_db_a: 0,
      blinking_db_c: 0,
      total_db: 0,
      total_blinking_db: 0,
      total_custom_band: 0,
      total: 0,
    },
    octave_offsets_a: [0, 0.5, -1.25, 0, 0, 0, 2, 0, 0, -3],
    octave_offsets_c: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    blinking_offset_a: 0.1,
    blinking_offset_c: 0.1,
    venue_name: 'Hall A',
    room_name: 'Main room',
    stream_invalid_seconds: 0,
    stream_validity_events: [],
    calibration_factor: 1.2345,
  };
}

/**
 * A long session: `events` overflow events spread evenly over `hours`, the
 * types taking turns (dB(A), dB(C), the two blinking kinds, eight bands), and
 * `clips` clips each holding the events that fall into its share of the session.
 */
export function longSession(hours: number, events: number, clips: number): SessionPdfData {
  const data = baseSession();
  const seconds = hours * 3600;
  data.duration_secs = seconds;
  data.data_points = seconds;
  data.end_time = utcText(START + seconds * 1000);
  const types = ['db_a', 'db_c', 'blinking_db_a', 'blinking_db_c', ...[1, 2, 3, 4, 5, 6, 7, 8].map((b) => `band_${b}`)];
  const spacing = (seconds * 1000) / events;
  const list: OverflowEvent[] = [];
  const starts: number[] = [];
  for (let i = 0; i < events; i++) {
    const at = START + Math.floor(i * spacing) + 137;
    const type = types[i % types.length];
    starts.push(at);
    list.push({
      timestamp: utcText(at, 250),
      overflow_type: type,
      value: 100 + (i % 17) * 0.7,
      limit: type.startsWith('band_') ? 95 : 102,
      end_timestamp: utcText(at + 4000),
      duration_secs: 4 + (i % 5),
    });
  }
  data.overflow_events = list;
  const perClip = Math.ceil(events / clips);
  const files: ReportClip[] = [];
  for (let c = 0; c < clips; c++) {
    const indices = [];
    for (let i = c * perClip; i < Math.min(events, (c + 1) * perClip); i++) indices.push(i);
    const first = indices.length ? starts[indices[0]] : START;
    files.push({
      filename: `overflow_2026-03-14_${String(c).padStart(2, '0')}-00-00.wav`,
      sample_count: 48000 * 2 * 14,
      channels: 2,
      start_time: utcText(first - 1000),
      overflow_event_indices: indices,
      sample_rate: 48000,
    });
  }
  data.wav_files = files;
  const t = data.overflow_times;
  t.db_a = 1234;
  t.db_c = 567;
  t.total_db = 1500;
  t.blinking_db_a = 1300;
  t.blinking_db_c = 600;
  t.total_blinking_db = 1600;
  t.per_band = [0, 10, 20, 30, 40, 50, 60, 70, 80, 0];
  t.total_custom_band = 300;
  return data;
}
