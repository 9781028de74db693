// @vitest-environment jsdom
// The sign-in modal against the page's database double: the e-mailed code
// with its failures and its 30-second wait, and the Google sign-in with PKCE
// and its replies through the program's links.
import { getDefaultStore } from "jotai";
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { button, change, click, field, mount, settle, text, type, unmount, until } from "../testing/loginPage";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
const links = vi.hoisted(() => ({ handlers: [] as ((event: { payload: unknown }) => void)[] }));
const storage = vi.hoisted(() => ({ failure: null as Error | null, checks: 0 }));
vi.mock("../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokeUntracked: shell.invoke, invokePlugin: shell.invokePlugin }));
vi.mock("../../platform/event", async (real) => ({
  ...(await real<object>()),
  listen: async (event: string, handler: (event: { payload: unknown }) => void) => {
    if (event !== "deep-link://new-url") throw new Error(`unexpected listen ${event}`);
    links.handlers.push(handler);
    return () => links.handlers.splice(links.handlers.indexOf(handler) >>> 0, 1);
  },
}));
vi.mock("../../common/analytics", async (real) => ({ ...(await real<object>()), trackEvent: shell.trackEvent }));
vi.mock("../../common/errorReporting", async (real) => ({ ...(await real<object>()), reportError: shell.captureException }));
vi.mock("../../common/storageProbe", async (real) => ({
  ...(await real<object>()),
  checkWebviewStorage: async () => {
    storage.checks += 1;
    return storage.failure;
  },
}));

const { Login } = await import("./Login");
const { loginModalOpenAtom } = await import("./loginModalState");
const { signInTimeoutText, INVALID_CODE, SIGN_IN_NO_REPLY } = await import("./MagicCodeStep");
const { SIGN_IN_TIMEOUT_MS } = await import("./signInTimeout");
const { VERIFIER_KEY, STATE_KEY, GOOGLE_CLIENT_NAME, REDIRECT_URL } = await import("./googleSignIn");
const { base64Url, createPkcePair, pkceChallenge } = await import("./pkce");
const { OPEN_BROWSER_FAILED, GOOGLE_NO_REPLY } = await import("./useGoogleSignIn");
const { pageDouble } = await import("../testing/database/pageDouble");
const { db } = await import("../db");
const { uiSettings } = await import("../../common");

const control = () => pageDouble().control;
const store = getDefaultStore();
const isOpen = () => store.get(loginModalOpenAtom);
const opened: string[] = [];

// The client loads its back-end after the first frame; have it loaded before any test counts time.
beforeAll(async () => {
  await db.getAuth();
});

beforeEach(async () => {
  shell.reset();
  control().reset();
  localStorage.clear();
  links.handlers.length = 0;
  storage.failure = null;
  storage.checks = 0;
  opened.length = 0;
  shell.handle("plugin:deep-link|get_current", () => null);
  shell.handle("plugin:opener|open_url", ({ url }: { url: string }) => void opened.push(url));
  shell.handle("plugin:os|platform", () => "linux");
  shell.handle("plugin:path|resolve_directory", () => "/home/reader/.local/share/com.pelioapp");
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store.set(loginModalOpenAtom, true);
  await mount(<Login />);
});

afterEach(async () => {
  // Whatever happened, no refresh token reached the console or an error report.
  const tokens = control().users().map((u) => u.refresh_token).filter(Boolean);
  const written = [console.error, console.warn].flatMap((spy) => vi.mocked(spy).mock.calls.flat());
  const said = [...written, ...shell.errors].map((v) => (v instanceof Error ? `${v.message} ${v.stack} ${JSON.stringify(v)}` : JSON.stringify(v) ?? String(v))).join("\n");
  for (const token of tokens) expect(said).not.toContain(token);
  await unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function sendCodeTo(email: string): Promise<void> {
  await type(field("Enter your email"), email);
  await click(button("Send Code"));
}

async function enterCode(code: string): Promise<void> {
  await type(field("Enter code..."), code);
  await click(button("Verify"));
}

describe("sign-in by e-mailed code", () => {
  it("shows the code step before the service answers; a refusal alerts and brings back an empty e-mail step", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    control().hold("sendMagicCode", true);
    control().refuseNext("sendMagicCode", { type: "rate-limited", message: "Too many codes <b>now</b>" });
    await sendCodeTo("reader@example.com");
    expect(text()).toContain("We sent a code to reader@example.com");

    control().hold("sendMagicCode", false);
    await settle();
    expect(alert).toHaveBeenCalledWith("Error: Too many codes <b>now</b>");
    expect(field("Enter your email").value).toBe("");
    expect(shell.errors).toEqual([]);
  });

  it.each([
    ["a wrong or used code", { type: "record-not-found", message: "Record not found: app-user-magic-code" }, INVALID_CODE, 0],
    ["a refusal with a message, shown as text", { type: "rate-limited", message: "Slow <i>down</i>" }, "Couldn't sign in: Slow <i>down</i>", 0],
    ["no reply from the service", null, SIGN_IN_NO_REPLY, 1],
  ])("%s", async (_name, body, shown, reports) => {
    await sendCodeTo("reader@example.com");
    await settle();
    control().refuseNext("signInWithMagicCode", body);
    await enterCode("123456");
    await settle();
    expect(document.querySelector(".login-error")?.textContent).toBe(shown);
    expect(document.querySelector(".login-error i")).toBeNull();
    expect(field("Enter code...").value).toBe("");
    expect(button("Verify").disabled).toBe(true);
    expect(button("Back").disabled).toBe(false);
    expect(shell.errors).toHaveLength(reports);
    expect(isOpen()).toBe(true);
  });

  it("gives up after 30 s with the support address; the report holds no user record; a late success signs in once and closes", async () => {
    const earlier = await control().signIn("earlier@example.com");
    await sendCodeTo("reader@example.com");
    await settle();
    const code = control().magicCode("reader@example.com")!;
    vi.useFakeTimers();
    control().hold("signInWithMagicCode", true);
    await enterCode(code);
    expect(button("Verifying...").disabled).toBe(true);

    await vi.advanceTimersByTimeAsync(SIGN_IN_TIMEOUT_MS - 1);
    await settle();
    expect(text()).not.toContain("didn't finish");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(document.querySelector(".login-error")?.textContent).toBe(signInTimeoutText(uiSettings().supportEmail));
    expect(signInTimeoutText("help@example.com")).toBe(
      "Sign-in didn't finish. Go back, send a new code, and try again. If it keeps happening, email help@example.com.",
    );
    expect(console.warn).toHaveBeenCalledWith("Sign-in did not finish");
    await vi.advanceTimersByTimeAsync(3_000);
    await settle();
    expect(shell.errors).toHaveLength(1);
    const report = String((shell.errors[0] as Error).message);
    expect(report).toMatch(/^Sign-in did not finish within 30s\. getAuth: ok\. instant_[0-9a-f-]+_6: .+; instant_[0-9a-f-]+_5: /);
    expect(report).not.toContain(earlier.refresh_token);
    expect(report).not.toContain(earlier.id);
    expect(field("Enter code...").value).toBe("");
    expect(isOpen()).toBe(true);

    control().hold("signInWithMagicCode", false);
    await settle();
    expect(shell.events.filter((e) => e.name === "account_authenticated")).toEqual([{ name: "account_authenticated", data: { newAccount: true, signedIn: true } }]);
    expect(isOpen()).toBe(false);
    expect(storage.checks).toBe(0);
    expect((await db.getAuth())?.email).toBe("reader@example.com");
  });

  it("a sign-in in time closes the modal; one the web view cannot keep shows the warning with the folder", async () => {
    await sendCodeTo("reader@example.com");
    await settle();
    await enterCode(control().magicCode("reader@example.com")!);
    await settle();
    expect(shell.events).toEqual([{ name: "account_authenticated", data: { newAccount: true, signedIn: true } }]);
    expect(isOpen()).toBe(false);

    await control().signIn("other@example.com").then(() => db.auth.signOut());
    await change(() => store.set(loginModalOpenAtom, true));
    await sendCodeTo("other@example.com");
    await settle();
    storage.failure = new Error("IndexedDB open failed: UnknownError: disk full");
    await enterCode(control().magicCode("other@example.com")!);
    await settle();
    expect(shell.events.at(-1)).toEqual({ name: "account_authenticated", data: { newAccount: false, signedIn: true } });
    expect(text()).toContain("Signed in for now");
    expect(text()).toContain("Check that your user owns /home/reader/.local/share/com.pelioapp and that the disk isn't full.");
    expect(shell.errors).toEqual([storage.failure]);
    expect(isOpen()).toBe(true);
    await click(button("Continue"));
    expect(isOpen()).toBe(false);
  });
});

describe("where the modal opens", () => {
  it("after a sign-in and a sign-out, Sign In opens on an empty e-mail step; a code still outstanding keeps the code step", async () => {
    await sendCodeTo("reader@example.com");
    await settle();
    await enterCode(control().magicCode("reader@example.com")!);
    await settle();
    expect(isOpen()).toBe(false);
    await change(() => db.auth.signOut());
    await change(() => store.set(loginModalOpenAtom, true));
    expect(text()).toContain("Sign In");
    expect(text()).not.toContain("We sent a code");
    expect(field("Enter your email").value).toBe("");

    // Closed while a code waits for its entry (no sign-in since): the code step is back.
    await sendCodeTo("reader@example.com");
    await settle();
    await change(() => store.set(loginModalOpenAtom, false));
    await change(() => store.set(loginModalOpenAtom, true));
    expect(text()).toContain("We sent a code to reader@example.com");
  });
});

describe("PKCE", () => {
  it("matches RFC 7636 Appendix B, and a fresh pair is 43 characters each and belongs together", async () => {
    const octets = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
    expect(base64Url(Uint8Array.from(octets))).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(await pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const pair = await createPkcePair();
    expect(pair.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(pair.challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await pkceChallenge(pair.verifier)).toBe(pair.challenge);
  });
});

const VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const STATE = "Zm9yIHRoaXMgc2lnbi1pbiBvbmx5";

/** A Google sign-in under way, as a start leaves it. */
function pendingSignIn(verifier = VERIFIER): void {
  localStorage.setItem(VERIFIER_KEY, verifier);
  localStorage.setItem(STATE_KEY, STATE);
}

/** The double issues `codes` to the browser of a sign-in whose verifier is VERIFIER. */
async function issueCodes(...codes: string[]): Promise<void> {
  const address = `${await db.auth.createAuthorizationURL({ clientName: GOOGLE_CLIENT_NAME, redirectURL: REDIRECT_URL })}&code_challenge=${await pkceChallenge(VERIFIER)}&code_challenge_method=S256`;
  for (const code of codes) control().authorize(address, "reader@example.com", code);
}

async function deliver(list: unknown): Promise<void> {
  await act(async () => {
    for (const handler of [...links.handlers]) handler({ payload: list });
  });
  await settle();
}

describe("Google sign-in replies", () => {
  it.each([
    { name: "host form", deliveries: [["pelio://oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "empty-host path form", deliveries: [["pelio:oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "empty-host path form with slashes", deliveries: [["pelio:///oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "other-host path form", deliveries: [["pelio://elsewhere/oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "error beats code", deliveries: [["pelio://oauth?error=access_denied&code=a&state=ST"]], exchanged: [], error: "Couldn't sign in with Google: access_denied" },
    { name: "another target", deliveries: [["pelio://voice?roomId=r&code=a"]], exchanged: [], stillPending: true },
    { name: "another scheme", deliveries: [["https://oauth/?state=ST&code=a"]], exchanged: [], stillPending: true },
    { name: "neither code nor error", deliveries: [["pelio://oauth?state=ST", "pelio://oauth?state=ST&code="]], exchanged: [], stillPending: true },
    { name: "a reply of another sign-in", deliveries: [["pelio://oauth?state=forged&code=a"]], exchanged: [], stillPending: true },
    { name: "a reply without a state", deliveries: [["pelio://oauth?code=a"]], exchanged: [], stillPending: true },
    { name: "an error of another sign-in", deliveries: [["pelio://oauth?state=forged&error=access_denied"]], exchanged: [], stillPending: true },
    { name: "a forged reply, then the real one in the same list", deliveries: [["pelio://oauth?state=forged&code=b", "pelio://oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "no pending verifier", deliveries: [["pelio://oauth?state=ST&code=a"]], exchanged: [], pending: false },
    { name: "a list of two", deliveries: [["pelio://oauth?state=ST&code=a", "pelio://oauth?state=ST&code=b"]], exchanged: ["a"] },
    { name: "a voice link before the reply", deliveries: [["pelio://voice?roomId=r", "pelio://oauth?state=ST&code=b"]], exchanged: ["b"] },
    { name: "the same reply twice", deliveries: [["pelio://oauth?state=ST&code=a"], ["pelio://oauth?state=ST&code=a"]], exchanged: ["a"] },
    { name: "the link the program started with", startedWith: [`pelio://oauth?state=${STATE}&code=a`], deliveries: [], exchanged: ["a"] },
  ])("$name", async ({ deliveries, exchanged, error, pending = true, stillPending = false, startedWith }) => {
    await unmount();
    if (pending) pendingSignIn();
    await issueCodes("a", "b");
    shell.handle("plugin:deep-link|get_current", () => startedWith ?? null);
    await mount(<Login />);
    await settle();
    for (const list of deliveries) await deliver(list.map((link) => link.replace("state=ST", `state=${STATE}`)));
    // The double checks the verifier with the web view's digest, which answers in its own time.
    await until(() => expect(isOpen()).toBe(exchanged.length === 0));

    expect(control().exchanges()).toEqual(exchanged.map((code) => ({ code, codeVerifier: VERIFIER })));
    expect([localStorage.getItem(VERIFIER_KEY), localStorage.getItem(STATE_KEY)]).toEqual(stillPending ? [VERIFIER, STATE] : [null, null]);
    expect(document.querySelector(".login-error")?.textContent ?? "").toBe(error ?? "");
    expect(isOpen()).toBe(exchanged.length === 0);
    if (exchanged.length > 0) expect(shell.events).toEqual([{ name: "account_authenticated", data: { newAccount: true, signedIn: true } }]);
    expect(shell.errors).toEqual([]);
  });
});

describe("starting a Google sign-in", () => {
  it("opens the address with the challenge of the stored verifier; the browser's reply signs in and closes the modal", async () => {
    await click(button("Continue with Google"));
    await until(() => expect(opened).toHaveLength(1));
    expect(text()).toContain("Finish signing in in your browser.");
    const verifier = localStorage.getItem(VERIFIER_KEY)!;
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(opened).toHaveLength(1);
    const url = new URL(opened[0]);
    expect(url.searchParams.get("client_name")).toBe("google-web");
    const state = localStorage.getItem(STATE_KEY)!;
    expect(state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(url.searchParams.get("redirect_uri")).toBe(`pelio://oauth?state=${state}`);
    expect(url.searchParams.get("code_challenge")).toBe(await pkceChallenge(verifier));
    expect(url.searchParams.get("code_challenge_method")).toBe("S256");

    // A new start while waiting replaces the verifier and opens the browser again.
    await click(button("Continue with Google"));
    await until(() => expect(opened).toHaveLength(2));
    const second = localStorage.getItem(VERIFIER_KEY)!;
    expect(second).not.toBe(verifier);
    expect(opened).toHaveLength(2);

    // The first start's reply answers nothing now: it is ignored and the sign-in goes on.
    await deliver([control().authorize(opened[0], "reader@example.com")]);
    expect(control().exchanges()).toEqual([]);
    expect(localStorage.getItem(VERIFIER_KEY)).toBe(second);

    await deliver([control().authorize(opened[1], "reader@example.com")]);
    await until(() => expect(isOpen()).toBe(false));
    expect(control().exchanges().map((e) => e.codeVerifier)).toEqual([second]);
    expect((await db.getAuth())?.email).toBe("reader@example.com");
    expect(isOpen()).toBe(false);
    expect(storage.checks).toBe(0);
  });

  it("refuses to start without subtle crypto, and a browser that cannot be opened leaves no verifier", async () => {
    const subtle = vi.spyOn(globalThis.crypto, "subtle", "get").mockReturnValue(undefined as never);
    await click(button("Continue with Google"));
    await settle();
    expect(opened).toEqual([]);
    expect(document.querySelector(".login-error")?.textContent).toBe(OPEN_BROWSER_FAILED);
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();
    expect(shell.errors).toHaveLength(1);
    subtle.mockRestore();

    shell.handle("plugin:opener|open_url", () => {
      throw "Failed to open url: no browser";
    });
    await click(button("Continue with Google"));
    await until(() => expect(shell.errors).toHaveLength(2));
    expect(document.querySelector(".login-error")?.textContent).toBe(OPEN_BROWSER_FAILED);
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();
    expect(shell.errors).toHaveLength(2);
    expect(button("Continue with Google").disabled).toBe(false);
  });

  it.each([
    ["a refused exchange shows the service's message", { type: "param-malformed", message: "Invalid code_verifier" }, "Couldn't sign in with Google: Invalid code_verifier", 0],
    ["an exchange with no reply says so and is reported", null, GOOGLE_NO_REPLY, 1],
  ])("%s", async (_name, body, shown, reports) => {
    pendingSignIn();
    await issueCodes("a");
    control().refuseNext("exchangeOAuthCode", body);
    await deliver([`pelio://oauth?state=${STATE}&code=a`]);
    await until(() => expect(document.querySelector(".login-error")?.textContent).toBe(shown));
    expect(button("Continue with Google").textContent).toBe("Continue with Google");
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();
    expect(shell.errors).toHaveLength(reports);
    expect(isOpen()).toBe(true);
  });

  it("shows Signing in... while the exchange runs, and a reply after the modal closed still signs in", async () => {
    pendingSignIn();
    await issueCodes("a");
    await change(() => store.set(loginModalOpenAtom, false));
    control().hold("exchangeOAuthCode", true);
    await deliver([`pelio://oauth?state=${STATE}&code=a`]);
    await change(() => store.set(loginModalOpenAtom, true));
    expect(button("Signing in...").disabled).toBe(true);
    control().hold("exchangeOAuthCode", false);
    await until(() => expect(isOpen()).toBe(false));
    expect((await db.getAuth())?.email).toBe("reader@example.com");
  });

  it("an empty verifier left by a sign-in without PKCE is dropped, not exchanged", async () => {
    pendingSignIn("");
    await issueCodes("a");
    await deliver([`pelio://oauth?state=${STATE}&code=a`]);
    expect(control().exchanges()).toEqual([]);
    expect(localStorage.getItem(VERIFIER_KEY)).toBeNull();
  });
});
