// Mounting the sign-in modal in jsdom and working it as a user does.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

export async function mount(node: ReactNode): Promise<void> {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
}

export async function unmount(): Promise<void> {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = "";
}

/**
 * Lets queued work (the double's answers, React's updates) run: rounds of
 * promise jobs, each closed by a task when the timers are real.
 */
export async function settle(rounds = 5): Promise<void> {
  for (let r = 0; r < rounds; r++) {
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
      if (!vi.isFakeTimers()) await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

export function text(): string {
  return document.body.textContent ?? "";
}

export function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button "${name}" among: ${[...document.querySelectorAll("button")].map((b) => b.textContent?.trim()).join(", ")}`);
  return found;
}

export function field(placeholder: string): HTMLInputElement {
  const found = document.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`);
  if (!found) throw new Error(`no field "${placeholder}"`);
  return found;
}

export async function type(input: HTMLInputElement, value: string): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function click(element: HTMLElement): Promise<void> {
  await act(async () => element.click());
}

/** Waits, with React's updates let in, until `check` stops throwing. */
export async function until(check: () => void): Promise<void> {
  await act(async () => {
    await vi.waitFor(check);
  });
}

/** Runs a change outside React (an atom set, a form submitted) with its updates let in. */
export async function change<T>(run: () => T | Promise<T>): Promise<T> {
  let result!: T;
  await act(async () => {
    result = await run();
  });
  return result;
}
