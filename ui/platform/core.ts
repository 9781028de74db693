// Calling the core: `invoke` for every module of the interface (tracked by
// commandFailures), `invokeUntracked` for the platform's own modules.
//
//   const hash = await invoke<string>("calculate_file_hash", { data });
//   const frame = await invoke<ArrayBuffer>("render_tts_sentence", { ... });
//
// Arguments go as JSON; typed arrays, DataViews and ArrayBuffers inside them
// go as arrays of exactly the bytes they cover, and arguments that are bytes
// themselves go as a raw body. A command answers JSON or an ArrayBuffer; a
// failure rejects with exactly the value the command rejected with (a string
// for the core's commands).
import { bridge, type InvokeOptions } from "./bridge";
import { commandFailures } from "./failures";

export function invokeUntracked<T = unknown>(command: string, args: unknown = {}, options?: InvokeOptions): Promise<T> {
  return bridge().invoke(command, args, options) as Promise<T>;
}

const tracked = commandFailures.wrap(invokeUntracked);

export function invoke<T = unknown>(command: string, args: unknown = {}, options?: InvokeOptions): Promise<T> {
  return tracked(command, args, options) as Promise<T>;
}

/** A plug-in command: "plugin:<plugin>|<command>". */
export function pluginCommand(plugin: string, command: string): string {
  return `plugin:${plugin}|${command}`;
}

export function invokePlugin<T = unknown>(plugin: string, command: string, args: unknown = {}, options?: InvokeOptions): Promise<T> {
  return invoke<T>(pluginCommand(plugin, command), args, options);
}
