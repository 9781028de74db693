// The page side of the "process" plug-in: restart the program.
import { invokePlugin } from "./core";

/** Starts the program again and ends this process. */
export async function relaunch(): Promise<void> {
  await invokePlugin("process", "restart");
}
