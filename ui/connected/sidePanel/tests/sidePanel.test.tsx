// @vitest-environment jsdom
// The side-panel apps against the database double.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, atom, getDefaultStore } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBookView } from "../../testing/fakeView";

const shell = await vi.hoisted(async () => (await import("../../testing/shellDoubles")).createShellDoubles());
vi.mock("../../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
vi.mock("../../../common/network", async (real) => ({ ...(await real<object>()), isOnlineAtom: shell.isOnlineAtom }));

const { Chat, BookArtifactsList, Feedback } = await import("..");
const { VoiceHostProvider } = await import("../../voice/host");
const { pageDouble } = await import("../../testing/database/pageDouble");
const { db } = await import("../../db");
await db.getAuth();

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { control } = pageDouble();
const BOOK = "5b0c7a1e-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
let view: FakeBookView;
let unmount: () => void = () => {};
let el: HTMLElement;

beforeEach(() => {
  control.reset();
  shell.reset();
  view = new FakeBookView();
  Object.assign(view, { book: { metadata: { identifier: "urn:isbn:42" } } });
});
afterEach(() => {
  unmount();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

function mount(node: React.ReactNode) {
  el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const host = {
    viewAtom: atom<unknown>(view),
    locationAtom: atom<{ cfi?: string } | null>(null),
    currentBookIdAtom: atom<string | null>(BOOK),
    loadBookBytes: async () => null,
    parseEpubMetadata: async () => ({ metadata: {}, cover: null }),
  };
  act(() => root.render(<Provider store={getDefaultStore()}><VoiceHostProvider host={host}>{node}</VoiceHostProvider></Provider>));
  unmount = () => {
    act(() => root.unmount());
    unmount = () => {};
  };
}

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = input instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
const submit = (form: HTMLFormElement) => act(() => form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));

describe("chat", () => {
  it("another reader's markup shows as text and makes no element; a location is followed only when it is a CFI", async () => {
    await control.signIn("me@example.com");
    control.put("bookChatMessages", { bookId: "urn:isbn:42", message: "<img src=x onerror=alert(1)>", timestamp: "Mon Mar 02 2026", userId: "other", bookLocation: "javascript:alert(1)", username: "<b>zed</b>" });
    control.put("bookChatMessages", { bookId: "urn:isbn:42", message: "see here", timestamp: "Mon Mar 02 2026", userId: "other", bookLocation: "epubcfi(/6/4!/4/2)" });
    control.put("bookChatMessages", { bookId: "urn:other", message: "elsewhere", timestamp: "x", userId: "other" });
    const went: string[] = [];
    mount(<Chat onLocationChange={(cfi) => went.push(cfi)} />);
    await vi.waitFor(() => expect(el.querySelectorAll(".chat-message")).toHaveLength(2));
    expect(el.querySelector(".chat-messages img")).toBeNull();
    expect(el.querySelector(".chat-message__text")!.textContent).toBe("<img src=x onerror=alert(1)>");
    const [unsafe, safe] = [...el.querySelectorAll<HTMLElement>(".chat-message")];
    act(() => unsafe.click());
    act(() => safe.click());
    expect(went).toEqual(["epubcfi(/6/4!/4/2)"]);
  });

  it("each badge shows its sender's initial, never the reader's own on others' messages", async () => {
    const me = await control.signIn("me@example.com");
    const put = (userId: string, message: string, username?: string) =>
      control.put("bookChatMessages", { bookId: "urn:isbn:42", message, timestamp: "Mon Mar 02 2026", userId, ...(username === undefined ? {} : { username }) });
    put("ann-id", "from Ann", "a");
    put("bo-id", "from Bo, who sent no initial");
    put(me.id, "mine, sent before initials were kept");
    put("eve-id", "an initial outside ASCII", "édith");
    mount(<Chat onLocationChange={() => {}} />);
    await vi.waitFor(() => expect(el.querySelectorAll(".chat-message")).toHaveLength(4));
    expect([...el.querySelectorAll(".chat-message__badge")].map((b) => b.textContent)).toEqual(["A", "?", "M", "É"]);
  });

  it("sends the text untrimmed with the local date; a refused write puts the text back and says so", async () => {
    const me = await control.signIn("me@example.com");
    mount(<Chat onLocationChange={() => {}} />);
    await vi.waitFor(() => expect(el.querySelector("form.chat-input")).not.toBeNull());
    const input = el.querySelector<HTMLInputElement>(".chat-input input")!;
    act(() => type(input, "  hello  "));
    submit(el.querySelector("form")!);
    expect(input.value).toBe("");
    await vi.waitFor(() => expect(control.query({ bookChatMessages: {} }).bookChatMessages).toHaveLength(1));
    expect(control.query({ bookChatMessages: { author: {} } }).bookChatMessages[0]).toMatchObject({
      message: "  hello  ",
      bookId: "urn:isbn:42",
      userId: me.id,
      timestamp: new Date().toDateString(),
      username: "M",
      author: { id: me.id },
    });
    await vi.waitFor(() => expect(el.querySelector(".chat-message__badge")?.textContent).toBe("M"));

    control.refuseNext("transact", { type: "permission-denied", message: "Permission denied" });
    act(() => type(input, "lost?"));
    submit(el.querySelector("form")!);
    await vi.waitFor(() => expect(input.value).toBe("lost?"));
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([["Failed to send message", "error"]]);
    expect(control.query({ bookChatMessages: {} }).bookChatMessages).toHaveLength(1);
  });

  it("blank text is not sent, and Send is disabled offline", async () => {
    await control.signIn("me@example.com");
    mount(<Chat onLocationChange={() => {}} />);
    await vi.waitFor(() => expect(el.querySelector("form.chat-input")).not.toBeNull());
    act(() => type(el.querySelector<HTMLInputElement>(".chat-input input")!, "   "));
    submit(el.querySelector("form")!);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(control.query({ bookChatMessages: {} }).bookChatMessages).toEqual([]);
    act(() => shell.setOnline(false));
    expect(el.querySelector<HTMLButtonElement>(".chat-input button")!.disabled).toBe(true);
  });
});

describe("artifacts", () => {
  it("code is shown as text; a click flashes a yellow rect at its place, gone after 1 000 ms; a second click ends the first flash", async () => {
    const me = await control.signIn("me@example.com");
    control.put("books", { id: BOOK, userId: me.id, key: "k", title: "T", storagePath: "p", originalFilename: "o", fileHash: "h", uploadedAt: "2026-01-01" });
    const add = (cfi: string, type: string, content: string) =>
      control.put("bookArtifacts", { bookId: BOOK, cfi, content, selection: "sel", timestamp: "2026-01-01", type, userId: me.id }, { book: BOOK });
    add("epubcfi(/6/2!/4/2)", "code", "<script>window.ran = true</script>");
    add("epubcfi(/6/2!/4/6)", "note", "second");
    const went: string[] = [];
    mount(<BookArtifactsList onLocationChange={(cfi) => went.push(cfi)} />);
    await vi.waitFor(() => expect(el.querySelectorAll(".artifact")).toHaveLength(2));
    expect(el.querySelector("script")).toBeNull();
    expect(el.querySelector(".artifact__code")!.textContent).toBe("<script>window.ran = true</script>");

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const [newest, oldest] = [...el.querySelectorAll<HTMLElement>(".artifact__body")];
    await act(async () => oldest.click());
    expect(went).toEqual(["epubcfi(/6/2!/4/2)"]);
    const rect = view.drawn[0];
    expect(rect.tagName).toBe("rect");
    expect([rect.getAttribute("fill"), rect.getAttribute("fill-opacity"), rect.getAttribute("mix-blend-mode")]).toEqual(["yellow", "0.3", "multiply"]);
    expect([rect.getAttribute("x"), rect.getAttribute("y"), rect.getAttribute("width"), rect.getAttribute("height")]).toEqual(["10", "20", "100", "20"]);
    await act(async () => vi.advanceTimersByTime(999));
    expect(view.deletes).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(view.deletes).toEqual(["epubcfi(/6/2!/4/2)"]);

    await act(async () => oldest.click());
    await act(async () => vi.advanceTimersByTime(400));
    await act(async () => newest.click());
    expect(view.deletes).toEqual(["epubcfi(/6/2!/4/2)", "epubcfi(/6/2!/4/2)"]);
    await act(async () => vi.advanceTimersByTime(600));
    expect(view.deletes).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(400));
    expect(view.deletes).toEqual(["epubcfi(/6/2!/4/2)", "epubcfi(/6/2!/4/2)", "epubcfi(/6/2!/4/6)"]);
  });

  it("a refused deletion keeps the card and shows the error toast", async () => {
    const me = await control.signIn("me@example.com");
    control.put("books", { id: BOOK, userId: me.id, key: "k", title: "T", storagePath: "p", originalFilename: "o", fileHash: "h", uploadedAt: "2026-01-01" });
    control.put("bookArtifacts", { bookId: BOOK, content: "c", timestamp: "2026-01-01", type: "note", userId: me.id }, { book: BOOK });
    mount(<BookArtifactsList onLocationChange={() => {}} />);
    await vi.waitFor(() => expect(el.querySelectorAll(".artifact")).toHaveLength(1));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    control.refuseNext("transact", { type: "permission-denied", message: "no" });
    await act(async () => el.querySelector<HTMLButtonElement>('button[title="Delete Artifact"]')!.click());
    await vi.waitFor(() => expect(shell.toasts.map((t) => t.message)).toEqual(["Failed to delete artifact"]));
    expect(el.querySelectorAll(".artifact")).toHaveLength(1);
    errors.mockRestore();
  });
});

describe("feedback", () => {
  it("is stored trimmed with its creator when signed in, and thanked only once the write resolves", async () => {
    const me = await control.signIn("me@example.com");
    mount(<Feedback />);
    const area = el.querySelector("textarea")!;
    act(() => type(area, "  more voices please \n"));
    control.hold("transact", true);
    submit(el.querySelector("form")!);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shell.toasts).toEqual([]);
    await act(async () => control.hold("transact", false));
    await vi.waitFor(() => expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([["Thanks for the feedback", "success"]]));
    expect(area.value).toBe("");
    expect(control.query({ feedback: { creator: {} } }).feedback).toEqual([expect.objectContaining({ feedbackText: "more voices please", creator: expect.objectContaining({ id: me.id }) })]);
  });

  it("signed out, it is stored without a creator", async () => {
    mount(<Feedback />);
    act(() => type(el.querySelector("textarea")!, "hi"));
    submit(el.querySelector("form")!);
    await vi.waitFor(() => expect(shell.toasts).toHaveLength(1));
    expect(control.query({ feedback: { creator: {} } }).feedback).toEqual([expect.objectContaining({ feedbackText: "hi", creator: undefined })]);
  });
});
