// The page side of the "path" plug-in: the program's folders as absolute
// paths and path joining by the core's rules.
//
//   const folder = await join(await appLocalDataDir(), "store-downloads");
import { BaseDirectory } from "./fs";
import { invokePlugin } from "./core";

/** The application's local-data folder, absolute. */
export function appLocalDataDir(): Promise<string> {
  return invokePlugin<string>("path", "resolve_directory", { directory: BaseDirectory.AppLocalData });
}

/** The parts joined; an absolute part after the first does not start over. */
export function join(...paths: string[]): Promise<string> {
  return invokePlugin<string>("path", "join", { paths });
}
