// @vitest-environment jsdom
// The database client's back-end failing to load: the sign-in modal says so
// instead of waiting for ever, and the next use loads it again, after which
// sign-in state and live queries work as usual.
import { getDefaultStore } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { button, change, click, field, mount, settle, text, type, unmount } from "../testing/loginPage";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
const backend = vi.hoisted(() => ({ failing: true, loads: 0 }));
vi.mock("../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: shell.invokePlugin }));
vi.mock("../../common/errorReporting", async (real) => ({ ...(await real<object>()), reportError: shell.captureException }));
vi.mock("../testing/database/pageDouble", async (real) => {
  const double = await real<typeof import("../testing/database/pageDouble")>();
  return {
    ...double,
    pageBackend: () => {
      backend.loads += 1;
      if (backend.failing) throw new Error("the client's script failed to start");
      return double.pageBackend();
    },
  };
});

const { Login } = await import("./Login");
const { loginModalOpenAtom } = await import("./loginModalState");
const { db, DATABASE_UNAVAILABLE } = await import("../db");

const store = getDefaultStore();

function BooksProbe() {
  const { isLoading, error, data } = db.useQuery({ books: {} });
  return <output id="books">{isLoading ? "loading" : error ? `error: ${error.message}` : `books: ${data?.books?.length ?? "?"}`}</output>;
}
const books = () => document.getElementById("books")?.textContent;

/** Lets the page's work run until `check` passes (or fails with its last word). */
async function eventually(check: () => void, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
      await settle(1);
    }
  }
}

afterEach(async () => {
  await unmount();
  vi.restoreAllMocks();
});

describe("a database client that cannot be loaded", () => {
  it("is named in the sign-in modal; the next use loads it again, and sign-in and live queries then work", async () => {
    shell.handle("plugin:deep-link|get_current", () => null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    store.set(loginModalOpenAtom, true);
    await mount(
      <>
        <Login />
        <BooksProbe />
      </>,
    );
    await eventually(() => expect(text()).toContain(DATABASE_UNAVAILABLE));
    expect(books()).toBe(`error: ${DATABASE_UNAVAILABLE}`);
    expect(shell.errors.length).toBeGreaterThan(0);
    expect(String((shell.errors[0] as Error).message)).toContain("failed to start");

    // Sending a code tries again; while the client still cannot load, the alert says why.
    const loadsBefore = backend.loads;
    await type(field("Enter your email"), "reader@example.com");
    await click(button("Send Code"));
    await eventually(() => expect(alert).toHaveBeenCalledWith(`Error: ${DATABASE_UNAVAILABLE}`));
    expect(backend.loads).toBe(loadsBefore + 1);
    expect(field("Enter your email").value).toBe("");

    // Opened again once the client can load: the notice goes, and the waiting query answers.
    backend.failing = false;
    await change(() => store.set(loginModalOpenAtom, false));
    await change(() => store.set(loginModalOpenAtom, true));
    await eventually(() => expect(text()).not.toContain(DATABASE_UNAVAILABLE));
    await eventually(() => expect(books()).toBe("books: 0"));
    await type(field("Enter your email"), "reader@example.com");
    await click(button("Send Code"));
    await settle();
    expect(text()).toContain("We sent a code to reader@example.com");
    expect(alert).toHaveBeenCalledTimes(1);
  });
});
