// @vitest-environment jsdom
// The account tray on the settings page and the account record, against
// the page's database double and the loopback stand-in of the web service.
import { getDefaultStore } from "jotai";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startWebService } from "../../../tools/standin/webService.mjs";
import { button, change, click, mount, settle, text, type, unmount, until } from "../testing/loginPage";

const shell = await vi.hoisted(async () => (await import("../testing/shellDoubles")).createShellDoubles());
vi.mock("../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
vi.mock("../../common/network", async (real) => ({ ...(await real<object>()), isOnlineAtom: shell.isOnlineAtom }));

// The page's web-service client is made when its module loads: point it at the stand-in first.
const service = await startWebService();
localStorage.setItem("pelio.settings.loopback", JSON.stringify({ webServiceOrigin: service.origin }));

const { AccountTray, accountInitial, INVITE_FAILED, OFFLINE_INVITE } = await import("./AccountTray");
const { ensureAccount, useEnsureAccount } = await import("./useEnsureAccount");
const { pageDouble } = await import("../testing/database/pageDouble");
const { db } = await import("../db");

const control = () => pageDouble().control;
const closed: number[] = [];

function Tray({ open, title, children }: { open: boolean; onClose: () => void; title: string; children: ReactNode }) {
  return open ? <section aria-label={title}>{children}</section> : null;
}

function SettingsPage() {
  useEnsureAccount();
  return <AccountTray open onClose={() => closed.push(1)} Tray={Tray} />;
}

const inviteField = () => document.getElementById("settings-invite-email") as HTMLInputElement;
const accounts = () => control().query({ accounts: { user: {} } }).accounts;

beforeAll(async () => {
  await db.getAuth();
});
afterAll(async () => {
  await service.stop();
});
beforeEach(() => {
  shell.reset();
  control().reset();
  closed.length = 0;
});
afterEach(async () => {
  await unmount();
  vi.restoreAllMocks();
});

describe("account tray", () => {
  it("shows nothing signed out; signed in, the badge and address; Sign out closes the tray and signs out", async () => {
    await mount(<SettingsPage />);
    await settle();
    expect(document.body.innerHTML).toBe("<div></div>");

    const user = await change(() => control().signIn("reader@example.com"));
    await settle();
    expect(document.querySelector(".account-tray__badge")?.textContent).toBe("R");
    expect(document.querySelector(".account-tray__email")?.textContent).toBe(user.email);
    await click(button("Sign out"));
    await settle();
    expect(closed).toEqual([1]);
    expect(await db.getAuth()).toBeNull();
    expect(document.body.innerHTML).toBe("<div></div>");
  });

  it.each([
    ["reader@example.com", "R"],
    ["élise@example.com", "É"],
    ["", "?"],
    [null, "?"],
  ])("the badge of %j is %s", (email, letter) => expect(accountInitial(email)).toBe(letter));

  it("sends an invitation with the user's token; success empties the field, any other outcome keeps it", async () => {
    const user = await control().signIn("reader@example.com");
    await mount(<SettingsPage />);
    await settle();
    expect(button("Send").disabled).toBe(true);
    await type(inviteField(), "friend@example.org");
    expect(button("Send").disabled).toBe(false);

    service.hang("/invite");
    await click(button("Send"));
    await settle();
    expect(button("Sending…").disabled).toBe(true);
    await service.refuseConnections();
    await service.acceptConnections();
    await until(() => expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([[INVITE_FAILED, "error"]]));
    await settle();
    expect(inviteField().value).toBe("friend@example.org");

    for (const spoil of [() => service.refuse("/invite", "Nope"), () => service.fail("/invite", 500)]) {
      spoil();
      await click(button("Send"));
      await until(() => expect(shell.toasts.at(-1)).toMatchObject({ message: INVITE_FAILED, type: "error" }));
      await settle();
      expect(inviteField().value).toBe("friend@example.org");
    }

    await click(button("Send"));
    await until(() => expect(shell.toasts.at(-1)).toMatchObject({ message: "Invite sent to friend@example.org", type: "success" }));
    await settle();
    expect(inviteField().value).toBe("");
    const sent = service.requests.filter((r) => r.path === "/invite").at(-1)!;
    expect(sent.json).toEqual({ email: "friend@example.org" });
    expect(sent.headers.token).toBe(user.refresh_token);
  });

  it("offline: the field says so and is disabled, Send too, and a submit only shows the offline toast", async () => {
    await control().signIn("reader@example.com");
    await mount(<SettingsPage />);
    await settle();
    await type(inviteField(), "friend@example.org");
    await settle();
    await change(() => getDefaultStore().set(shell.isOnlineAtom, false));
    await settle();
    expect(inviteField().placeholder).toBe("You're offline");
    expect(inviteField().disabled).toBe(true);
    expect(button("Send").disabled).toBe(true);
    const before = service.requests.length;
    await settle();
    await change(() => inviteField().form!.requestSubmit());
    await settle();
    expect(shell.toasts.map((t) => [t.message, t.type])).toEqual([[OFFLINE_INVITE, "error"]]);
    expect(service.requests.length).toBe(before);
  });
});

describe("account record", () => {
  it("is made once per user with both dates and the link to the user, and not again on the next mount", async () => {
    const user = await control().signIn("reader@example.com");
    await mount(<SettingsPage />);
    await until(() => expect(accounts()).toHaveLength(1));
    const [record] = accounts();
    expect(record).toMatchObject({ userId: user.id, user: { id: user.id } });
    expect(record.createdAt).toBe(record.updatedAt);
    expect(Number.isNaN(Date.parse(String(record.createdAt)))).toBe(false);

    await unmount();
    await mount(<SettingsPage />);
    await settle();
    expect(accounts()).toHaveLength(1);
    expect(text()).toContain(user.email);
  });

  it("a refused write is only logged; a look-up that cannot run rejects and writes nothing", async () => {
    const user = await control().signIn("reader@example.com");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    control().refuseNext("transact", { type: "record-not-unique", message: "Record not unique: accounts.userId" });
    await ensureAccount(user.id);
    expect(errors).toHaveBeenCalledWith("Failed to create account:", expect.objectContaining({ message: "Record not unique: accounts.userId" }));
    expect(accounts()).toEqual([]);

    control().setConnection("offline");
    await expect(ensureAccount(user.id)).rejects.toThrow(/offline/);
    control().setConnection("open");
    expect(accounts()).toEqual([]);
  });
});
