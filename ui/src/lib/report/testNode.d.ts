// The few Node facilities the report's tests use (they run in Node, the page
// does not); the page's type check has no Node types of its own.
declare module 'node:child_process' {
  export function execFileSync(file: string, args: string[], options: { encoding: 'utf8' }): string;
  interface Bytes {
    readonly length: number;
    readonly [index: number]: number;
    subarray(start: number, end?: number): Bytes;
    toString(encoding: string): string;
  }
  export function execFileSync(file: string, args: string[], options?: { maxBuffer?: number }): Bytes;
}
declare module 'node:fs' {
  export function mkdirSync(path: string, options: { recursive: boolean }): void;
  export function mkdtempSync(prefix: string): string;
  export function rmSync(path: string, options: { recursive: boolean; force: boolean }): void;
  export function writeFileSync(path: string, data: Uint8Array | string): void;
}
declare module 'node:os' {
  export function tmpdir(): string;
}
declare module 'node:path' {
  export function join(...parts: string[]): string;
}
