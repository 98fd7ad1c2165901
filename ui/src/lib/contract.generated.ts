// Generated from the back end's command table and record declarations by
// tools/page_contract.cpp: do not edit. After changing a command, a record or an
// event, write it again with `cmake --build build --target write_page_contract`.

export interface AnalysisResult {
  timestamp: string;
  db_per_band: number[];
  db_a: number | null;
  db_c: number | null;
  peak_db: number | null;
  secondary_db_a: number | null;
  secondary_db_c: number | null;
  instant_db_a: number | null;
  instant_db_c: number | null;
}

export interface AppConfig {
  global_integration_duration: number;
  per_band_integration_duration: number;
  secondary_integration_duration: number;
  session_config: SessionConfig;
  output_path: string | null;
  last_audio_device: string | null;
  license_key: string | null;
  octave_band_offsets_a: number[];
  octave_band_offsets_c: number[];
  danger_limit_a: number;
  danger_limit_c: number;
  venue_name: string | null;
  room_name: string | null;
  admin_password_hash: string | null;
}

export interface BandCalibrationProfile {
  device_id: string;
  calibration_factor: number;
  reference_level_db: number;
  reference_frequency: number;
  measured_rms_squared_1000hz: number;
  sample_rate: number;
  calibration_date: string;
}

export interface CalibrationComplete {
  profile: BandCalibrationProfile;
}

export interface CalibrationError {
  error: string;
}

export interface CalibrationProgress {
  progress: number;
  current_1khz_level: number;
  samples_collected: number;
}

export interface DeviceInfo {
  name: string;
  id: string;
  is_default: boolean;
  max_input_channels: number;
  max_output_channels: number;
  supported_sample_rates: number[];
  default_sample_rate: number;
}

export interface LimitSettings {
  db_a_limit: number;
  db_c_limit: number;
  per_band_limits: number[];
}

export interface LimitStatus {
  is_overflowing_per_band: boolean[];
  is_overflowing_db_a: boolean;
  is_overflowing_db_c: boolean;
  is_overflowing_blinking_db_a: boolean;
  is_overflowing_blinking_db_c: boolean;
  overflow_time_per_band: number[];
  overflow_time_db_a: number;
  overflow_time_db_c: number;
  overflow_time_blinking_db_a: number;
  overflow_time_blinking_db_c: number;
  overflow_time_total_db: number;
  overflow_time_total_blinking_db: number;
  overflow_time_total_custom_band: number;
  overflow_time_total: number;
}

export interface OctaveOffsets {
  offsets_a: number[];
  offsets_c: number[];
}

export interface OverflowEvent {
  timestamp: string;
  overflow_type: string;
  value: number;
  limit: number;
  end_timestamp?: string;
  duration_secs?: number;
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
  total: number;
}

export interface OverflowTimesSummary {
  per_band: number[];
  db_a: number;
  db_c: number;
  blinking_db_a: number;
  blinking_db_c: number;
}

export interface Prediction {
  time_to_limit_db_a: number | null;
  time_to_limit_db_c: number | null;
  db_a_rising: boolean | null;
  db_c_rising: boolean | null;
}

export interface RecordingProblem {
  session_folder: string;
  message: string;
}

export interface RecoveredSession {
  session_folder: string;
  completed: boolean;
  error: string | null;
  ended_by_stop: boolean;
}

export interface ReportClip {
  filename: string;
  sample_count: number;
  channels: number;
  start_time: string;
  overflow_event_indices: number[];
  sample_rate: number | null;
}

export interface Session {
  name: string | null;
  start_time: string;
  end_time: string | null;
  folder_path: string;
  config: SessionConfig;
  duration_secs: number;
}

export interface SessionConfig {
  time_ranges: [TimeRange, LimitSettings][];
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
  wav_files: ReportClip[];
  statistics: SessionStatistics;
  overflow_times: OverflowTimesData;
  octave_offsets_a: number[];
  octave_offsets_c: number[];
  blinking_offset_a: number;
  blinking_offset_c: number;
  venue_name: string;
  room_name: string;
  stream_invalid_seconds: number;
  stream_validity_events: StreamValidityEventData[];
  calibration_factor: number | null;
}

export interface SessionStatistics {
  avg_db_a: number | null;
  avg_db_c: number | null;
  max_db_a: number | null;
  max_db_c: number | null;
}

export interface SessionSummary {
  name: string | null;
  start_time: string;
  end_time: string | null;
  duration_secs: number;
  folder_path: string;
  data_points: number;
  overflow_events: number;
  not_kept: string[];
}

export interface StreamInfo {
  stream_id: string;
  device_name: string | null;
}

export interface StreamStatusEvent {
  valid: boolean;
  reason: string;
  at: string;
}

export interface StreamValidityEventData {
  timestamp: string;
  valid: boolean;
}

export interface TimeRange {
  start_time: string;
  end_time: string;
}

/** Every command of the back end: its arguments (camelCase keys) and its answer. */
export interface Commands {
  admin_login: { args: { password: string }; answer: boolean };
  admin_logout: { args: Record<string, never>; answer: null };
  auto_start_audio_capture: { args: Record<string, never>; answer: string | null };
  create_band_calibration: { args: { deviceName: string; bandRmsSquared: number[]; referenceLevelDb: number; sampleRate: number }; answer: BandCalibrationProfile };
  delete_band_calibration: { args: { deviceName: string }; answer: null };
  get_active_session_info: { args: Record<string, never>; answer: Session };
  get_app_config: { args: Record<string, never>; answer: AppConfig };
  get_calibration_status: { args: { deviceName: string }; answer: boolean };
  get_current_limits: { args: Record<string, never>; answer: LimitSettings };
  get_default_output_path: { args: Record<string, never>; answer: string };
  get_device_info: { args: { deviceName: string }; answer: DeviceInfo };
  get_octave_offsets: { args: Record<string, never>; answer: OctaveOffsets };
  get_output_path: { args: Record<string, never>; answer: string };
  get_session_overflow_times: { args: Record<string, never>; answer: OverflowTimesSummary };
  get_session_pdf_data: { args: { sessionFolder: string }; answer: SessionPdfData };
  get_session_settings: { args: Record<string, never>; answer: SessionConfig };
  get_stream_status: { args: Record<string, never>; answer: StreamInfo };
  get_stream_validity: { args: Record<string, never>; answer: boolean };
  get_venue_info: { args: Record<string, never>; answer: [string | null, string | null] };
  greet: { args: { name: string }; answer: string };
  has_admin_password: { args: Record<string, never>; answer: boolean };
  init_background_session: { args: Record<string, never>; answer: null };
  is_admin_authenticated: { args: Record<string, never>; answer: boolean };
  is_recording_active: { args: Record<string, never>; answer: boolean };
  is_session_active: { args: Record<string, never>; answer: boolean };
  is_stream_running: { args: Record<string, never>; answer: boolean };
  list_audio_input_devices: { args: Record<string, never>; answer: DeviceInfo[] };
  list_audio_output_devices: { args: Record<string, never>; answer: DeviceInfo[] };
  load_band_calibration: { args: { deviceName: string }; answer: BandCalibrationProfile };
  mark_session_saved: { args: Record<string, never>; answer: null };
  read_audio_file: { args: { filePath: string }; answer: number[] };
  save_band_calibration: { args: { profile: BandCalibrationProfile }; answer: null };
  save_octave_offsets: { args: { offsetsA: number[]; offsetsC: number[] }; answer: null };
  save_pdf_report: { args: { sessionFolder: string; pdfBytes: number[] }; answer: string };
  save_session_settings: { args: { settings: SessionConfig; outputPath?: string | null }; answer: null };
  save_venue_info: { args: { venueName: string; roomName: string }; answer: null };
  set_admin_password: { args: { currentPassword?: string | null; newPassword: string }; answer: null };
  set_app_config: { args: { newConfig: AppConfig }; answer: null };
  start_audio_capture: { args: { deviceName?: string | null }; answer: string };
  start_calibration: { args: { deviceName: string; referenceLevelDb: number; durationSeconds: number }; answer: null };
  start_recording: { args: { name?: string | null }; answer: string };
  stop_audio_capture: { args: Record<string, never>; answer: null };
  stop_recording: { args: Record<string, never>; answer: SessionSummary };
  take_recovered_sessions: { args: Record<string, never>; answer: RecoveredSession[] };
  update_app_config: { args: { globalIntegrationDuration: number; perBandIntegrationDuration: number; secondaryIntegrationDuration: number }; answer: null };
  update_danger_limits: { args: { dangerLimitA: number; dangerLimitC: number }; answer: null };
}

/** Every event of the back end and its payload. */
export interface Events {
  analysis: AnalysisResult;
  'calibration-cleanup-complete': null;
  'calibration-complete': CalibrationComplete;
  'calibration-error': CalibrationError;
  'calibration-progress': CalibrationProgress;
  'close-requested': boolean;
  'generate-pdf': string;
  limits_changed: LimitSettings;
  overflow_update: LimitStatus;
  prediction_update: Prediction;
  'recording-problem': RecordingProblem;
  'session-recovered': null;
  stream_status: StreamStatusEvent;
}
