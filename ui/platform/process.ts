// The page side of the "process" plug-in: restart or end the program.
import { invokePlugin } from "./core";

/** Starts the program again and ends this process. */
export async function relaunch(): Promise<void> {
  await invokePlugin("process", "restart");
}

export async function exit(code = 0): Promise<void> {
  await invokePlugin("process", "exit", { code });
}
