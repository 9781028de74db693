// The framework's application and operating-system queries. Both are the
// framework's own modules, so they use the untracked call.
import { invokeUntracked } from "./core";

/** The application version, e.g. "0.1.58". */
export function getVersion(): Promise<string> {
  return invokeUntracked<string>("plugin:app|version");
}

/** The operating system's name as the os plug-in reports it ("linux", "android", "ios", ...). */
export function getPlatform(): Promise<string> {
  return invokeUntracked<string>("plugin:os|platform");
}
