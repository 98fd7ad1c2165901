// The report's font files, base64 (report-fonts.ts beside the build configuration).
declare module 'virtual:report-fonts' {
  export const normal: string;
  export const bold: string;
  export const italic: string;
}
