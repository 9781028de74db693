// The page side of the "dialog" plug-in: native file choosers and message
// boxes. A picked file or folder joins the file-system scope for the run.
//
//   const path = await open({ filters: [{ name: "EPUB", extensions: ["epub"] }] });
//   if (await ask("Install the update now?", { title: "Update" })) ...
import { invokePlugin } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  /** Phones choose between a document and a media picker; the desktop ignores it. */
  pickerMode?: "document" | "media" | "image" | "video";
}
export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** null when cancelled; a list of paths when `multiple`. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin<string | string[] | null>("dialog", "open", { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokePlugin<string | null>("dialog", "save", { options });
}

function messageArgs(message: string, options: MessageDialogOptions, buttons: string) {
  return {
    message,
    title: options.title,
    kind: options.kind,
    buttons,
    okButtonLabel: options.okLabel,
    cancelButtonLabel: options.cancelLabel,
  };
}

/** A yes/no question; true for "Yes". */
export async function ask(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const answer = await invokePlugin<string>("dialog", "message", messageArgs(text, options, "YesNo"));
  return answer === "Yes";
}

/** An ok/cancel question; true for "Ok". */
export async function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const answer = await invokePlugin<string>("dialog", "message", messageArgs(text, options, "OkCancel"));
  return answer === "Ok" || (options.okLabel !== undefined && answer === options.okLabel);
}
