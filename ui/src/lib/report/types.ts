// The report data of one finished session, as `get_session_pdf_data` answers it.

export interface TimeRange {
  start_time: string;
  end_time: string;
}

export interface LimitSettings {
  db_a_limit: number;
  db_c_limit: number;
  per_band_limits: number[];
}

export interface SessionConfig {
  time_ranges: [TimeRange, LimitSettings][];
}

export interface OverflowEvent {
  timestamp: string;
  overflow_type: string;
  value: number;
  limit: number;
  end_timestamp?: string;
  duration_secs?: number;
}

export interface WavFileInfo {
  filename: string;
  sample_count: number;
  channels: number;
  start_time: string;
  overflow_event_indices: number[];
}

export interface SessionStatistics {
  avg_db_a: number | null;
  avg_db_c: number | null;
  max_db_a: number | null;
  max_db_c: number | null;
}

export interface OverflowTimesData {
  per_band: number[];
  db_a: number;
  db_c: number;
  blinking_db_a: number;
  blinking_db_c: number;
  total_db: number;
  total_blinking_db: number;
  total_custom_band: number;
  total?: number;
}

export interface StreamValidityEventData {
  timestamp: string;
  valid: boolean;
}

export interface SessionPdfData {
  name: string | null;
  start_time: string;
  end_time: string | null;
  duration_secs: number;
  folder_path: string;
  data_points: number;
  config: SessionConfig;
  overflow_events: OverflowEvent[];
  wav_files: WavFileInfo[];
  statistics: SessionStatistics;
  overflow_times: OverflowTimesData;
  octave_offsets_a: number[];
  octave_offsets_c: number[];
  blinking_offset_a: number;
  blinking_offset_c: number;
  venue_name: string;
  room_name: string;
  stream_invalid_seconds?: number;
  stream_validity_events: StreamValidityEventData[];
  calibration_factor: number | null;
}
