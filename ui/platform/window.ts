// The window the page lives in. There is one, "main".
import { invokeUntracked } from "./core";

export const MAIN_WINDOW_LABEL = "main";

export interface CurrentWindow {
  readonly label: string;
  title(): Promise<string>;
  setTitle(title: string): Promise<void>;
  innerSize(): Promise<{ width: number; height: number }>;
  /** Closes "main", which ends the program. */
  close(): Promise<void>;
}

const command = (name: string) => `plugin:window|${name}`;

export function getCurrentWindow(): CurrentWindow {
  return {
    label: MAIN_WINDOW_LABEL,
    title: () => invokeUntracked<string>(command("title")),
    setTitle: (title) => invokeUntracked<void>(command("set_title"), { title }),
    innerSize: () => invokeUntracked(command("inner_size")),
    close: () => invokeUntracked<void>(command("close")),
  };
}
