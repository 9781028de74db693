// @vitest-environment jsdom
// Starting, joining and the connection, against the stand-in web service and
// the database double, with the scripted room in place of the voice service's.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Provider, createStore } from "jotai";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";

const shell = await vi.hoisted(async () => (await import("../../testing/shellDoubles")).createShellDoubles());
const service = await vi.hoisted(async () => (await import("../../../../tools/standin/webService.mjs")).startWebService());
const core = await vi.hoisted(async () => (await import("./fakeCore")).createFakeCore());
vi.mock("../../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: core.invokePlugin }));
vi.mock("../../../common/analytics", async (real) => ({ ...(await real<object>()), trackEvent: shell.trackEvent }));
vi.mock("../../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
vi.mock("../../api", async (real) => {
  const api = await real<typeof import("../../api")>();
  return { ...api, api_default: api.createWebServiceClient(service.origin) };
});
vi.mock("../room/loadRoom", async () => {
  const scripted = await import("../../testing/scriptedRoom");
  return { loadVoiceRoom: async () => scripted.default };
});

// The page's microphone, as it is when the modules load.
let microphone: "granted" | "denied" | "absent" = "granted";
const stopped: string[] = [];
Object.defineProperty(navigator, "mediaDevices", {
  configurable: true,
  get: () =>
    microphone === "absent"
      ? undefined
      : {
          getUserMedia: async () => {
            if (microphone === "denied") throw new DOMException("Permission denied", "NotAllowedError");
            return { getTracks: () => [{ stop: () => stopped.push("audio") }] };
          },
        },
});
const { startCall, joinCall, toggleMute, leaveCall, sendVoiceInvite } = await import("../calls");
const { useIncomingVoiceInvites } = await import("../invites");
const atoms = await import("../atoms");
const { VoiceChatProvider } = await import("../VoiceChatProvider");
const { scriptedRoom } = await import("../../testing/scriptedRoom");
const { pageDouble } = await import("../../testing/database/pageDouble");
const { MICROPHONE_DENIED_MESSAGE, MICROPHONE_UNAVAILABLE_MESSAGE, NO_WEBRTC_MESSAGE } = await import("../media");
const { currentSidebarAppAtom, showRightSidebarAtom } = await import("../../../common");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { control } = pageDouble();
control.setFileHost(service.origin);
service.setRecords({ put: control.put, users: control.users });
afterAll(() => service.stop());

const withWebRtc = (on: boolean) => ((globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection = on ? function RTCPeerConnection() {} : undefined);

const voicePaths = () => service.requests.map((r) => r.path).filter((p) => p.startsWith("/voice/"));
let store: ReturnType<typeof createStore>;

beforeEach(() => {
  control.reset();
  shell.reset();
  scriptedRoom.reset();
  service.requests.length = 0;
  microphone = "granted";
  withWebRtc(true);
  store = createStore();
});

describe("starting a call", () => {
  it("creates a room made by the caller, takes its token and enters it; connecting lasts until the room connects", async () => {
    const user = await control.signIn("leader@example.com");
    await startCall(store, user);
    expect(voicePaths()).toEqual(["/voice/create-room", "/voice/token"]);
    expect(service.requests[0].text).toBe("{}");
    expect(service.requests.every((r) => r.headers.token === user.refresh_token)).toBe(true);
    const roomId = store.get(atoms.currentRoomIdAtom);
    expect(roomId).toMatch(/^room-\d+$/);
    expect(store.get(atoms.voiceTokenAtom)).toBe(`voice-token-${roomId}`);
    expect(store.get(atoms.voiceJoinSourceAtom)).toBe("created");
    expect(store.get(atoms.isVoiceConnectingAtom)).toBe(true);
    expect(stopped).toContain("audio");
    expect(control.query({ voiceRooms: {} }).voiceRooms).toEqual([expect.objectContaining({ roomId, creatorId: user.id, active: true })]);
  });

  it.each([
    ["microphone refused", () => void (microphone = "denied"), MICROPHONE_DENIED_MESSAGE, []],
    ["no microphone interface", () => void (microphone = "absent"), MICROPHONE_UNAVAILABLE_MESSAGE, []],
    ["no WebRTC in the web engine", () => void withWebRtc(false), NO_WEBRTC_MESSAGE, []],
    ["a refusal with a message", () => service.refuse("/voice/create-room", "Rooms are full today"), "Rooms are full today", ["/voice/create-room"]],
    ["an error status", () => service.fail("/voice/create-room", 500), "Failed to create room", ["/voice/create-room"]],
    ["a token without an address", () => service.replyOnce("/voice/token", { status: 200, json: { ok: true, token: "t" } }), "Failed to get voice token", ["/voice/create-room", "/voice/token"]],
    ["a refused token", () => service.refuse("/voice/token", "Token service down"), "Token service down", ["/voice/create-room", "/voice/token"]],
  ])("%s: the message, idle again, and only the requests that got that far", async (_case, arrange, message, paths) => {
    const user = await control.signIn("leader@example.com");
    arrange();
    await startCall(store, user);
    expect(store.get(atoms.voiceErrorAtom)).toBe(message);
    expect(store.get(atoms.isVoiceConnectingAtom)).toBe(false);
    expect(store.get(atoms.currentRoomIdAtom)).toBeNull();
    expect(voicePaths()).toEqual(paths);
  });
});

describe("joining from the prompt", () => {
  it.each([
    ["microphone refused", () => void (microphone = "denied"), MICROPHONE_DENIED_MESSAGE, "microphone"],
    ["a refused token without a message", () => service.refuse("/voice/token"), "Failed to join room", "token"],
    ["a token reply without an address", () => service.replyOnce("/voice/token", { status: 200, json: { ok: true, token: "t" } }), "Failed to join room", "token"],
    ["a refusal with a message", () => service.refuse("/voice/token", "Room is full"), "Room is full", "token"],
  ])("%s: join_failed with its reason, the prompt stays", async (_case, arrange, message, reason) => {
    const user = await control.signIn("guest@example.com");
    arrange();
    expect(await joinCall(store, user, "room-9")).toBe(false);
    expect(store.get(atoms.voiceErrorAtom)).toBe(message);
    expect(store.get(atoms.isVoiceConnectingAtom)).toBe(false);
    expect(shell.events).toEqual([{ name: "read_together_join_failed", data: { reason } }]);
  });

  it("something thrown on the way is a network failure", async () => {
    const user = await control.signIn("guest@example.com");
    const broken = Object.defineProperty({ ...user }, "refresh_token", { get: () => { throw new Error("lost"); } });
    expect(await joinCall(store, broken, "room-9")).toBe(false);
    expect(store.get(atoms.voiceErrorAtom)).toBe("Failed to join room");
    expect(shell.events).toEqual([{ name: "read_together_join_failed", data: { reason: "network" } }]);
  });

  it("without WebRTC: the clear message and no request", async () => {
    const user = await control.signIn("guest@example.com");
    withWebRtc(false);
    expect(await joinCall(store, user, "room-9")).toBe(false);
    expect(store.get(atoms.voiceErrorAtom)).toBe(NO_WEBRTC_MESSAGE);
    expect(service.requests).toEqual([]);
  });
});

function mountProvider() {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<Provider store={store}><VoiceChatProvider>{null}</VoiceChatProvider></Provider>));
  return () => act(() => root.unmount());
}

describe("the connection", () => {
  it("an invite join that connects: the event, the panel opens on the voice app, participants listed", async () => {
    const user = await control.signIn("guest@example.com");
    scriptedRoom.autoConnect = false;
    const unmount = mountProvider();
    store.set(showRightSidebarAtom, false);
    await act(() => joinCall(store, user, "room-7"));
    await vi.waitFor(() => expect(scriptedRoom.props()?.connect).toBe(true));
    expect(scriptedRoom.connections).toEqual([{ serverUrl: expect.stringContaining("/voice-service"), token: "voice-token-room-7" }]);
    act(() => scriptedRoom.connected());
    expect(store.get(atoms.isVoiceConnectingAtom)).toBe(false);
    expect(store.get(showRightSidebarAtom)).toBe(true);
    expect(store.get(currentSidebarAppAtom)).toBe("voicechat");
    expect(shell.events).toEqual([{ name: "read_together_join_succeeded", data: {} }]);
    act(() =>
      scriptedRoom.setParticipants([
        { identity: "u1", name: "", isSpeaking: true, isMicrophoneEnabled: true },
        { identity: "u2", name: "Bo", isSpeaking: false, isMicrophoneEnabled: false },
      ]),
    );
    expect(store.get(atoms.voiceParticipantsAtom)).toEqual([
      { id: "u1", name: "u1", isSpeaking: true, isMuted: false },
      { id: "u2", name: "Bo", isSpeaking: false, isMuted: true },
    ]);
    unmount();
  });

  it("a failed attempt of an invite join: the reset first, then the error survives it, with join_failed 'connection'", async () => {
    const user = await control.signIn("guest@example.com");
    scriptedRoom.autoConnect = false;
    const unmount = mountProvider();
    await act(() => joinCall(store, user, "room-7"));
    await vi.waitFor(() => expect(scriptedRoom.props()).not.toBeNull());
    act(() => scriptedRoom.fail("could not establish signal connection"));
    expect(store.get(atoms.currentRoomIdAtom)).toBeNull();
    expect(store.get(atoms.voiceErrorAtom)).toBe("could not establish signal connection");
    expect(shell.events).toEqual([{ name: "read_together_join_failed", data: { reason: "connection" } }]);
    unmount();
  });

  it("mute switches the microphone; leaving resets and the next call starts unmuted", async () => {
    const user = await control.signIn("leader@example.com");
    const unmount = mountProvider();
    await act(() => startCall(store, user));
    await vi.waitFor(() => expect(store.get(atoms.isVoiceConnectingAtom)).toBe(false));
    act(() => toggleMute(store));
    act(() => toggleMute(store));
    act(() => toggleMute(store));
    expect(scriptedRoom.microphone).toEqual([false, true, false]);
    expect(store.get(atoms.isVoiceMutedAtom)).toBe(true);
    await act(async () => leaveCall(store));
    await vi.waitFor(() => expect(store.get(atoms.currentRoomIdAtom)).toBeNull());
    expect(scriptedRoom.disconnects).toBe(1);
    expect(store.get(atoms.isVoiceMutedAtom)).toBe(false);
    unmount();
  });

  it("joining another room closes the current one first", async () => {
    const user = await control.signIn("guest@example.com");
    const unmount = mountProvider();
    await act(() => joinCall(store, user, "room-1"));
    await vi.waitFor(() => expect(store.get(atoms.isVoiceConnectingAtom)).toBe(false));
    await act(() => joinCall(store, user, "room-2"));
    expect(scriptedRoom.disconnects).toBe(1);
    await vi.waitFor(() => expect(scriptedRoom.connections.map((c) => c.token)).toEqual(["voice-token-room-1", "voice-token-room-2"]));
    expect(store.get(atoms.currentRoomIdAtom)).toBe("room-2");
    unmount();
  });
});

describe("inviting", () => {
  it("an accepted invite makes the invitee's pending record and sends the event; a refusal gives its message", async () => {
    const user = await control.signIn("leader@example.com");
    await startCall(store, user);
    expect(await sendVoiceInvite(store, user, "friend@example.com")).toEqual({ ok: true });
    expect(shell.events).toEqual([{ name: "read_together_invite_sent", data: {} }]);
    const roomId = store.get(atoms.currentRoomIdAtom);
    const [invite] = control.query({ voiceInvites: { room: {} } }).voiceInvites;
    expect(invite).toMatchObject({ roomId, inviterEmail: "leader@example.com", inviteeEmail: "friend@example.com", status: "pending", room: { roomId } });
    service.refuse("/voice/invite", "No such user");
    expect(await sendVoiceInvite(store, user, "x@example.com")).toEqual({ ok: false, message: "No such user" });
    service.fail("/voice/invite", 502);
    expect(await sendVoiceInvite(store, user, "x@example.com")).toEqual({ ok: false, message: "Failed to send invite" });
  });

  it("an address typed with capitals and blanks reaches the account that signed in with it in lower case", async () => {
    const leader = await control.signIn("leader@example.com");
    await startCall(store, leader);
    const roomId = store.get(atoms.currentRoomIdAtom);
    await control.signIn("Guest@Example.com");
    const guest = createStore();
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    const Watcher = () => {
      useIncomingVoiceInvites();
      return null;
    };
    act(() => root.render(<Provider store={guest}><Watcher /></Provider>));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));

    expect(await sendVoiceInvite(store, leader, "  Guest@EXAMPLE.com ")).toEqual({ ok: true });
    await vi.waitFor(() => expect(guest.get(atoms.showVoiceJoinPromptAtom)).toBe(true));
    expect(guest.get(atoms.pendingRoomIdAtom)).toBe(roomId);
    expect(control.query({ voiceInvites: {} }).voiceInvites.map((i) => i.inviteeEmail)).toEqual(["guest@example.com"]);
    act(() => root.unmount());
  });
});
