import { atom } from "jotai";

export function readyText(version: string): string {
  return `Pelio ${version} is starting`;
}

export const greetingAtom = atom(readyText("0.1.58"));
