// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, createStore } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";

const saved: Record<string, unknown> = {};
const store = {
  get: vi.fn(async (key: string) => saved[key]),
  set: vi.fn(async (key: string, value: unknown) => void (saved[key] = value)),
  save: vi.fn(async () => {}),
};
vi.mock("../platform/store", () => ({ loadStore: async () => store }));

const { FontPanelContent } = await import("./FontPanel");
const { previewFontColorHexAtom, selectedFontColorHexAtom } = await import("./typography");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mount() {
  const jotai = createStore();
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Provider store={jotai}><FontPanelContent /></Provider>));
  return { host, jotai, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  document.body.innerHTML = "";
  for (const k of Object.keys(saved)) delete saved[k];
  vi.clearAllMocks();
});

describe("typography panel", () => {
  it("choosing Soft Gray writes #C9CED8 to fontColor and shows its label", async () => {
    const { host, jotai, unmount } = mount();
    const swatch = host.querySelector<HTMLButtonElement>('button[aria-label="Soft Gray"]')!;
    await act(async () => swatch.click());
    await vi.waitFor(() => expect(saved.fontColor).toBe("#C9CED8"));
    expect(store.save).toHaveBeenCalled();
    expect(jotai.get(selectedFontColorHexAtom)).toBe("#C9CED8");
    expect(host.textContent).toContain("Soft Gray");
    unmount();
  });

  it("text size buttons step by 2 within 14..32 and line height resets to 1.5", async () => {
    saved.fontSize = 31;
    saved.lineHeight = 2;
    const { host, unmount } = mount();
    await vi.waitFor(() => expect(host.textContent).toContain("31px"));
    await act(async () => host.querySelector<HTMLButtonElement>('button[aria-label="Increase text size"]')!.click());
    await vi.waitFor(() => expect(saved.fontSize).toBe(32));
    await act(async () => host.querySelector<HTMLButtonElement>(".font-panel__reset")!.click());
    await vi.waitFor(() => expect(saved.lineHeight).toBe(1.5));
    unmount();
  });

  it("resting on a swatch previews it; leaving the panel ends the preview", async () => {
    const { host, jotai, unmount } = mount();
    const swatch = host.querySelector<HTMLButtonElement>('button[aria-label="Mint"]')!;
    await act(async () => swatch.dispatchEvent(new MouseEvent("pointerover", { bubbles: true })));
    expect(jotai.get(previewFontColorHexAtom)).toBe("#BFEDE3");
    await act(async () => host.querySelector(".font-panel")!.dispatchEvent(new MouseEvent("pointerout", { bubbles: true })));
    expect(jotai.get(previewFontColorHexAtom)).toBeNull();
    unmount();
  });
});
