// The page side of the "clipboard-manager" plug-in (writing only).
import { invokePlugin } from "./core";

export async function writeText(text: string, options: { label?: string } = {}): Promise<void> {
  await invokePlugin("clipboard-manager", "write_text", { text, ...(options.label ? { label: options.label } : {}) });
}
