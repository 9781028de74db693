// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReadingHistoryContext, useReadingHistory, type ReadingHistoryState } from "../historyController";
import { READING_ACTIVITY_STORAGE_KEY } from "../legacyActivity";
import { ReadingActivityChart } from "../ReadingActivityChart";
import { ReadingHistory } from "../ReadingHistory";
import { historyEntry } from "./records";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Wednesday 6 May 2026, late morning.
const NOW = new Date(2026, 4, 6, 11);
let root: Root;
let host: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date", "setTimeout", "clearTimeout"] });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  localStorage.clear();
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const render = (node: React.ReactNode) => act(async () => root.render(node));
const day = (date: string) => host.querySelector<HTMLButtonElement>(`.reading-activity__day[data-date="${date}"]`)!;
const key = (el: Element, k: string) => act(async () => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
const click = (el: Element) => act(async () => (el as HTMLElement).click());
const button = (name: string) =>
  [...host.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name)!;
const text = () => host.textContent ?? "";

function Chart({ start, onSelect }: { start: string; onSelect?: (d: string) => void }) {
  const [selected, setSelected] = useState(start);
  return (
    <ReadingActivityChart
      historyDays={[{ date: "2026-05-04", readingSeconds: 59, listeningSeconds: 0 }]}
      selectedDate={selected}
      onSelectDate={(d) => {
        onSelect?.(d);
        setSelected(d);
      }}
    />
  );
}

describe("the activity chart", () => {
  it("has 364 days, one in the tab order, future days disabled, and texts from the history before the earlier format", async () => {
    localStorage.setItem(READING_ACTIVITY_STORAGE_KEY, JSON.stringify({ "2026-05-04": 9, "2026-05-05": 3, "2026-5-1": 4 }));
    await render(<Chart start="2026-05-06" />);
    const days = host.querySelectorAll<HTMLButtonElement>(".reading-activity__day");
    expect(days).toHaveLength(364);
    expect([...days].filter((d) => d.tabIndex === 0).map((d) => d.dataset.date)).toEqual(["2026-05-06"]);
    expect([day("2026-05-06").disabled, day("2026-05-07").disabled]).toEqual([false, true]);
    expect([day("2026-05-04").dataset.level, day("2026-05-04").getAttribute("aria-label")]).toEqual(["1", expect.stringMatching(/: <1 min$/)]);
    expect([day("2026-05-05").dataset.level, day("2026-05-05").title]).toEqual(["2", expect.stringMatching(/: Earlier activity; duration unavailable$/)]);
    expect(day("2026-05-03").getAttribute("aria-label")).toMatch(/: no reading activity$/);
    expect(host.querySelector("figure")!.getAttribute("aria-label")).toBe("Reading activity for the past year. 2 active days.");
    expect(day("2026-05-06").getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["Arrow Right from the current week leaves the grid", "2026-05-04", "ArrowRight"],
    ["Arrow Down from today goes into the future", "2026-05-06", "ArrowDown"],
    ["Arrow Left from the first column leaves the grid", "2025-05-13", "ArrowLeft"],
    ["Arrow Up from the grid's first day leaves it", "2025-05-11", "ArrowUp"],
    ["another key", "2026-05-05", "Enter"],
  ])("%s: nothing happens", async (_, start, k) => {
    const onSelect = vi.fn();
    await render(<Chart start={start} onSelect={onSelect} />);
    const from = day(start);
    const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
    await act(async () => from.dispatchEvent(event));
    expect([onSelect.mock.calls.length, event.defaultPrevented]).toEqual([0, false]);
  });

  it.each([
    ["ArrowUp", "2026-05-06", "2026-05-05"],
    ["ArrowLeft", "2026-05-06", "2026-04-29"],
    ["ArrowDown", "2026-05-05", "2026-05-06"],
    ["ArrowRight", "2026-04-28", "2026-05-05"],
  ])("%s from %s selects and focuses %s", async (k, start, target) => {
    await render(<Chart start={start} />);
    day(start).focus();
    await key(day(start), k);
    expect(day(target).getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(day(target));
    expect([day(target).tabIndex, day(start).tabIndex]).toEqual([0, -1]);
  });

  it("rebuilds at local midnight: on Sunday a new column begins", async () => {
    vi.setSystemTime(new Date(2026, 4, 9, 23, 59, 59));
    await render(<Chart start="2026-05-09" />);
    const first = () => host.querySelector<HTMLButtonElement>(".reading-activity__day")!.dataset.date;
    expect([day("2026-05-10"), first()]).toEqual([null, "2025-05-11"]);
    await act(async () => vi.advanceTimersByTime(1_050));
    expect(first()).toBe("2025-05-11");
    await act(async () => vi.advanceTimersByTime(100));
    expect([day("2026-05-10").disabled, first()]).toEqual([false, "2025-05-18"]);
  });

  it("labels each month in the column of its first day within the grid", async () => {
    await render(<Chart start="2026-05-06" />);
    const months = [...host.querySelectorAll<HTMLElement>(".reading-activity__month")];
    expect(months).toHaveLength(12);
    // The grid starts on Sunday 11 May 2025: May's first week lies before it.
    const may = months.find((m) => m.style.gridColumn === "51");
    expect(may?.textContent).toBe(new Intl.DateTimeFormat(undefined, { month: "short" }).format(NOW));
    expect(months[0].style.gridColumn).toBe("4");
  });
});

const entry = (over: Parameters<typeof historyEntry>[0]) => historyEntry({ title: "Book", author: "Author", ...over });

function Card({ state, books = [] }: { state: Partial<ReadingHistoryState>; books?: { contentKey: string; coverUrl: string | null }[] }) {
  const value: ReadingHistoryState = { entries: [], loading: false, error: false, needsMerge: false, chooseMerge: () => {}, ...state };
  return (
    <ReadingHistoryContext.Provider value={value}>
      <ReadingHistory books={books} />
    </ReadingHistoryContext.Provider>
  );
}

describe("the weekly card", () => {
  it("reads 0 min and no active days without history", async () => {
    await render(<Card state={{}} />);
    expect(text()).toContain("Reading & listening0 min");
    expect(text()).toContain("Active days0");
    expect(text()).toContain("No reading recorded this week.");
    expect(host.querySelector("h2")!.textContent).toBe("This week");
    expect(button("Next week").disabled && button("This week").disabled).toBe(true);
  });

  it.each<[string, Partial<ReadingHistoryState>, string[], string[]]>([
    ["loading", { loading: true }, ["Loading…", "—", "Loading reading history…"], ["No reading recorded"]],
    ["an error with nothing to show", { error: true }, ["Unavailable", "—", "Reading history could not sync or save. Showing available history."], ["No reading recorded"]],
    ["an error with a book this week", { error: true, entries: [entry({ readingSeconds: 120 })] }, ["2 min", "Active days1"], ["Unavailable"]],
  ])("%s", async (_, state, shown, absent) => {
    await render(<Card state={state} />);
    for (const t of shown) expect(text()).toContain(t);
    for (const t of absent) expect(text()).not.toContain(t);
  });

  it("asks about signed-out history with a typographic apostrophe and passes the answer", async () => {
    const chooseMerge = vi.fn();
    await render(<Card state={{ needsMerge: true, chooseMerge }} />);
    expect(text()).toContain("Add this device\u2019s signed-out reading history to your account?");
    await click(button("Add history"));
    await click(button("Keep separate"));
    expect(chooseMerge.mock.calls).toEqual([[true], [false]]);
  });

  it("lists the week's books, expands one at a time, and marks the selected date", async () => {
    const entries = [
      entry({ contentKey: "a", title: "Alpha", date: "2026-05-06", readingSeconds: 600, listeningSeconds: 90 }),
      entry({ contentKey: "a", title: "Alpha", date: "2026-05-04", readingSeconds: 60 }),
      entry({ contentKey: "b", title: "Beta", author: "", date: "2026-05-05", readingSeconds: 30 }),
      entry({ contentKey: "c", title: "Last week", date: "2026-05-03", readingSeconds: 999 }),
    ];
    await render(<Card state={{ entries }} books={[{ contentKey: "a", coverUrl: "blob:cover-a" }]} />);
    const toggles = [...host.querySelectorAll<HTMLButtonElement>(".reading-history__toggle")];
    expect(toggles.map((t) => t.querySelector(".reading-history__title")!.textContent)).toEqual(["Alpha", "Beta"]);
    expect(toggles[0].querySelector("img")!.getAttribute("alt")).toBe("");
    expect(toggles[1].querySelector(".reading-history__cover--placeholder")!.getAttribute("aria-hidden")).toBe("true");
    expect(toggles[0].textContent).toContain("11 min reading1 min listening+");
    expect(text()).toContain("Reading & listening13 min");
    await click(toggles[0]);
    expect(toggles[0].getAttribute("aria-expanded")).toBe("true");
    const rows = [...host.querySelectorAll(".reading-history__day")];
    expect(rows.map((r) => r.querySelector("dd")!.textContent)).toEqual(["10 min reading · 1 min listening", "1 min reading · 0 min listening"]);
    expect(rows[0].querySelector(".sr-only")!.textContent).toBe(", selected date");
    expect(rows[1].querySelector(".sr-only")).toBeNull();
    await click(toggles[1]);
    expect([toggles[0].getAttribute("aria-expanded"), toggles[1].getAttribute("aria-expanded")]).toEqual(["false", "true"]);
    await click(toggles[1]);
    expect(host.querySelector(".reading-history__days")).toBeNull();
  });

  it("moves by weeks and dates, never into the future", async () => {
    await render(<Card state={{ entries: [entry({ title: "Old", date: "2026-04-28", readingSeconds: 60 })] }} />);
    await click(button("Previous week"));
    expect(host.querySelector("h2")!.textContent).toBe("Reading history");
    expect([button("Next week").disabled, button("This week").disabled]).toEqual([false, false]);
    expect(text()).toContain("Old");
    const input = host.querySelector<HTMLInputElement>('input[type="date"]')!;
    expect([input.value, input.max]).toEqual(["2026-04-27", "2026-05-06"]);
    const type = (value: string) =>
      act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await type("2026-05-07");
    expect(input.value).toBe("2026-04-27");
    await type("");
    expect(input.value).toBe("2026-04-27");
    await type("2026-05-06");
    expect(host.querySelector("h2")!.textContent).toBe("This week");
    await click(button("Previous week"));
    await click(button("This week"));
    expect(host.querySelector("h2")!.textContent).toBe("This week");
  });
});

describe("useReadingHistory", () => {
  it("fails outside the provider", async () => {
    const Outside = () => {
      useReadingHistory();
      return null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(render(<Outside />)).rejects.toThrow("Reading history provider missing");
  });
});
