// "Define" of the selection menu: the first word of the selection, looked up
// through the web service's definition route.
import type { DefineResponse } from "../connected";
import type { ToastType } from "../common";

export interface DefineContext {
  user: { refresh_token: string } | null;
  online: boolean;
  toast: (message: string, type: ToastType, title?: string) => void;
  define: (word: string, token: string) => Promise<DefineResponse>;
  closeMenu: () => void;
}

export function definitionWord(text: string): string {
  return (text.trim().split(/\s+/)[0] ?? "").trim().toLowerCase();
}

export async function defineSelection(text: string, ctx: DefineContext): Promise<void> {
  if (!ctx.user) {
    ctx.toast("Sign in to look up definitions", "info");
    return;
  }
  if (!ctx.online) {
    ctx.toast("Connect to internet to look up definitions", "error");
    return;
  }
  const word = definitionWord(text);
  ctx.closeMenu();
  try {
    const response = await ctx.define(word, ctx.user.refresh_token);
    const definition = response?.data?.definition;
    if (definition) ctx.toast(definition, "info", word);
    else ctx.toast(`No definition found for "${word}"`, "error");
  } catch (error) {
    console.error("Failed to fetch definition:", error);
    ctx.toast("Failed to fetch definition", "error");
  }
}
