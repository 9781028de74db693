// @vitest-environment jsdom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backStackDepth, closeTopOverlay, setBackButtonListenerFactory, useBackButtonClose } from "./backButton";

function Overlay({ open, onClose }: { open: boolean; onClose: () => void }) {
  useBackButtonClose(open, onClose);
  return null;
}

describe("back-button stack", () => {
  let registered: number;
  let unregistered: number;
  let fail = false;
  const container = document.createElement("div");
  const root = createRoot(container);
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

  beforeEach(() => {
    registered = 0;
    unregistered = 0;
    fail = false;
    setBackButtonListenerFactory(async () => {
      if (fail) throw new Error("no plug-in");
      registered++;
      return { unregister: async () => void unregistered++ };
    });
  });
  afterEach(() => {
    act(() => root.render(null));
    document.documentElement.removeAttribute("data-platform");
  });

  const render = (sheet: boolean, typography: boolean, closers: { sheet: () => void; typography: () => void }) =>
    act(() =>
      root.render(
        createElement("div", null, createElement(Overlay, { open: sheet, onClose: closers.sheet }), createElement(Overlay, { open: typography, onClose: closers.typography })),
      ),
    );

  it("on Android closes the newest overlay first, and listens only while something is open", async () => {
    document.documentElement.setAttribute("data-platform", "android");
    const closers = { sheet: vi.fn(), typography: vi.fn() };
    render(true, false, closers);
    render(true, true, closers);
    expect(backStackDepth()).toBe(2);
    expect(closeTopOverlay()).toBe(true);
    expect(closers.typography).toHaveBeenCalledTimes(1);
    expect(closers.sheet).not.toHaveBeenCalled();
    render(true, false, closers);
    expect(closeTopOverlay()).toBe(true);
    expect(closers.sheet).toHaveBeenCalledTimes(1);
    render(false, false, closers);
    expect(closeTopOverlay()).toBe(false);
    await vi.waitFor(() => expect(unregistered).toBe(1));
    expect(registered).toBe(1);
  });

  it("registers nothing off Android", () => {
    document.documentElement.setAttribute("data-platform", "linux");
    render(true, true, { sheet: vi.fn(), typography: vi.fn() });
    expect(backStackDepth()).toBe(0);
    expect(registered).toBe(0);
  });

  it("warns and tries again on the next change when the listener cannot be registered", async () => {
    document.documentElement.setAttribute("data-platform", "android");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fail = true;
    const closers = { sheet: vi.fn(), typography: vi.fn() };
    render(true, false, closers);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("Could not handle the Android back button", expect.anything()));
    fail = false;
    render(true, true, closers);
    await vi.waitFor(() => expect(registered).toBe(1));
    warn.mockRestore();
  });
});
