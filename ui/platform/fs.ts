// The page side of the "fs" plug-in. Paths are absolute, or relative to a
// BaseDirectory given as `baseDir`; the core refuses any path outside the
// file-system scope with "forbidden path: <path>".
//
//   await writeFile("books/a.epub", bytes, { baseDir: BaseDirectory.AppData });
//   const bytes = await readFile("books/a.epub", { baseDir: BaseDirectory.AppData });
import { invokePlugin } from "./core";

/** The core's folder numbers (the path plug-in resolves them). */
export enum BaseDirectory {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
}

export interface PathOptions {
  baseDir?: BaseDirectory;
}
export interface WriteOptions extends PathOptions {
  append?: boolean;
  create?: boolean;
  createNew?: boolean;
}
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

const fs = <T>(command: string, args: unknown, headers?: Record<string, string>) =>
  invokePlugin<T>("fs", command, args, headers ? { headers } : undefined);

const toBytes = (value: ArrayBuffer | Uint8Array) => (value instanceof Uint8Array ? value : new Uint8Array(value));

export async function readFile(path: string, options: PathOptions = {}): Promise<Uint8Array> {
  return toBytes(await fs<ArrayBuffer>("read_file", { path, options }));
}

export async function readTextFile(path: string, options: PathOptions = {}): Promise<string> {
  return new TextDecoder().decode(await fs<ArrayBuffer>("read_text_file", { path, options }));
}

/** Writes the whole file (atomically, unless appending). */
export async function writeFile(path: string, data: Uint8Array | ArrayBuffer, options: WriteOptions = {}): Promise<void> {
  await fs("write_file", toBytes(data), { path: encodeURIComponent(path), options: JSON.stringify(options) });
}

export function writeTextFile(path: string, text: string, options: WriteOptions = {}): Promise<void> {
  return writeFile(path, new TextEncoder().encode(text), options);
}

export function exists(path: string, options: PathOptions = {}): Promise<boolean> {
  return fs<boolean>("exists", { path, options });
}

export async function mkdir(path: string, options: PathOptions & { recursive?: boolean } = {}): Promise<void> {
  await fs("mkdir", { path, options });
}

export function readDir(path: string, options: PathOptions = {}): Promise<DirEntry[]> {
  return fs<DirEntry[]>("read_dir", { path, options });
}

export async function remove(path: string, options: PathOptions & { recursive?: boolean } = {}): Promise<void> {
  await fs("remove", { path, options });
}
