// Types of the in-memory "fs", "store" and "dialog" plug-ins, for unit tests written in TypeScript.
export const HOME: string;
export const DIRS: Record<number, string>;
export function expand(path: string): string;

export interface FakeFiles {
  handlers: Record<string, (args: any, request?: unknown) => unknown>;
  dialog: { answers: { open: unknown[]; save: unknown[]; message: unknown[] }; shown: Record<string, unknown>[] };
  read(path: string): Uint8Array | undefined;
  write(path: string, bytes: Uint8Array | string): void;
  list(folder: string): string[];
  forbid(path: string): void;
  store(path: string): Record<string, unknown>;
  setStore(path: string, values: Record<string, unknown>): void;
}

export function createFakeFiles(options?: { files?: Record<string, Uint8Array | string>; dirs?: Record<number, string>; stores?: Record<string, Record<string, unknown>> }): FakeFiles;
