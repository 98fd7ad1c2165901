// The report data of one finished session, as `get_session_pdf_data` answers it.
export type {
  LimitSettings,
  OverflowEvent,
  OverflowTimesData,
  SessionConfig,
  SessionPdfData,
  SessionStatistics,
  StreamValidityEventData,
  TimeRange,
  WavFileInfo,
} from '../contract';
