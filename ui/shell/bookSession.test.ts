import { describe, expect, it } from "vitest";
import { mergeBookMetadata, ReadingSessionTracker } from "./bookSession";

describe("book session metadata", () => {
  it("keeps real titles and authors over placeholders and merges the rest", () => {
    const prev = { contentKey: "k", title: "Moby Dick", author: "Melville", coverUrl: "c", starterBook: true };
    expect(mergeBookMetadata(prev, { title: " Untitled Book ", author: "Unknown Author" })).toEqual(prev);
    expect(mergeBookMetadata(prev, { title: "Other", author: "Someone", contentKey: "k2" })).toMatchObject({ title: "Other", author: "Someone", contentKey: "k2", coverUrl: "c", starterBook: true });
    expect(mergeBookMetadata({ title: "Open book" }, { title: "" })).toEqual({ title: "", coverUrl: null, author: undefined, contentKey: undefined });
  });
});

describe("reading-session events", () => {
  it("opens, starts, marks activity each minute and ends", () => {
    let now = 1_000_000;
    const sent: [string, unknown][] = [];
    const t = new ReadingSessionTracker((e, d) => sent.push([e, d]), () => now);
    const env = () => ({ windowWidth: 1440, scrolled: false, readingBuddy: true, wallpaper: null });
    t.visibleBook("b1", true, env);
    t.location("epubcfi(/6/2)", true);
    now += 30_000;
    t.location("epubcfi(/6/4)", true);
    now += 60_000;
    t.location("epubcfi(/6/6)", true);
    t.location(0, true);
    t.visibleBook(null, true, env);
    expect(sent).toEqual([
      ["book_opened", { starterBook: true, windowWidth: 1400, readerFlow: "paginated", readingBuddy: true, readerWallpaper: null }],
      ["reading_started", { starterBook: true }],
      ["reading_active", { elapsedMinutes: 2 }],
      ["reading_ended", { durationSeconds: 90, activityIntervals: 1, meaningfulReading: true }],
    ]);
  });
});
