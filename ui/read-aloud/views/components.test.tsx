// @vitest-environment jsdom
import { Provider } from "jotai";
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { applyDownloadProgress } from "../voices/downloadProgress";
import { foliateViewAtom } from "../../reader";
import { FakeQueue, FakeView, createFakeCore, flush, newStore } from "../testing/driverTestKit";

const core = createFakeCore();
const extra: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("../../platform/core", async (original) => ({
  ...(await original<Record<string, unknown>>()),
  invoke: (command: string, args: Record<string, unknown> = {}) => {
    if (extra[command]) {
      core.calls.push({ command, args });
      return Promise.resolve().then(() => extra[command](args));
    }
    return core.invoke(command, args);
  },
}));

const { TtsSessionProvider } = await import("./TtsSessionProvider");
const { TtsPlayButton, PersistentPlayer, TtsControlsContent } = await import("./controls");
const { VoiceTray } = await import("./VoiceTray");
const { TtsVoicePickerModal } = await import("./TtsVoicePickerModal");
const { useKeepDownloadedTtsModel } = await import("../voices/modelDownload");
const { ttsModelIdAtom, ttsPlaybackRateAtom, ttsRenderSpeedAtom, ttsSettingsAtom, ttsStatusAtom } = await import("../voices/settings");
// After the modules under test, like them: once the mocked core has loaded.
const { toastsAtom, appStore, isOnlineAtom } = await import("../../common");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;
beforeEach(() => {
  core.calls.length = 0;
  core.state.modelsPresent = true;
  core.state.fail = null;
  for (const k of Object.keys(extra)) delete extra[k];
  host = document.createElement("div");
  document.body.append(host);
  appStore.set(toastsAtom, []);
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function render(store: ReturnType<typeof newStore>, node: ReactNode) {
  root = createRoot(host);
  await act(async () => {
    root!.render(<Provider store={store}>{node}</Provider>);
  });
  await act(() => flush());
}

function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}: ${[...document.querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent).join(", ")}`);
  return found;
}

async function click(b: HTMLElement) {
  await act(async () => b.click());
  await act(() => flush());
}

function readerStore() {
  const store = newStore();
  store.set(ttsSettingsAtom, { modelId: "tavlin_en_35m", speakerId: 0 });
  const view = new FakeView(["<p>The keeper climbed the stairs. He lit the lamp.</p>"]);
  store.set(foliateViewAtom, view);
  view.show(0, 0);
  return { store, view };
}

const queues: FakeQueue[] = [];
const env = {
  queueFactories: {
    webAudio: () => {
      const q = new FakeQueue();
      queues.push(q);
      return q;
    },
  },
};

// The component inside a read-aloud session over the fake core.
function renderInSession(store: ReturnType<typeof newStore>, node: ReactNode) {
  return render(store, <TtsSessionProvider env={env}>{node}</TtsSessionProvider>);
}

describe("play button and download window", () => {
  test("models missing: the window opens with live sizes, Stop cancels, 'ready' closes it and reading starts", async () => {
    core.state.modelsPresent = false;
    const { store } = readerStore();
    await renderInSession(store, <TtsPlayButton />);
    const play = button("Read aloud");
    expect(play.title).toBe("TTS models not installed");
    await click(play);
    expect(document.body.textContent).toContain("Downloading TTS Models");
    expect(core.renders()).toHaveLength(0);

    await act(async () => applyDownloadProgress(store, { status: "downloading", file: "model.onnx", downloaded: 13_107_200, total: 104_857_600, percent: 12.5 }));
    expect(document.body.textContent).toContain("12.5 MB / 100.0 MB");
    expect(document.body.textContent).toContain("13%");
    extra.cancel_tts_model_download = () => null;
    await click(button("Stop"));
    expect(core.calls.some((c) => c.command === "cancel_tts_model_download")).toBe(true);
    expect(button("Stopping...").disabled).toBe(true);

    core.state.modelsPresent = true;
    await act(async () => applyDownloadProgress(store, { status: "ready", file: "Ready", downloaded: 0, total: 0, percent: 100 }));
    await act(() => flush());
    expect(document.body.textContent).not.toContain("Downloading TTS Models");
    expect(core.renders()[0]).toMatchObject({ text: "The keeper climbed the stairs." });
  });

  test("a failed download stays on screen with its error and Retry; a retry that succeeds starts reading", async () => {
    core.state.modelsPresent = false;
    const { store } = readerStore();
    await renderInSession(store, <TtsPlayButton />);
    await click(button("Read aloud"));
    extra.download_tts_models = () => {
      throw "Download failed: Couldn't connect to server";
    };
    await click(button("Download"));
    // The core's own failure event comes too; the window stays.
    await act(async () => applyDownloadProgress(store, { status: "error", file: "all", downloaded: 0, total: 0, percent: 0 }));
    await act(() => flush());
    const alert = document.querySelector(".tts-modal [role=alert]");
    expect(alert?.textContent).toBe("Download failedDownload failed: Couldn't connect to server");
    expect(core.renders()).toHaveLength(0);

    extra.download_tts_models = () => {
      core.state.modelsPresent = true;
      return null;
    };
    await click(button("Retry"));
    await act(() => flush());
    expect(document.body.textContent).not.toContain("Downloading TTS Models");
    expect(core.renders()[0]).toMatchObject({ text: "The keeper climbed the stairs." });
  });

  test("offline, the window says so before a download starts", async () => {
    core.state.modelsPresent = false;
    const { store } = readerStore();
    store.set(isOnlineAtom, false);
    await renderInSession(store, <TtsPlayButton />);
    await click(button("Read aloud"));
    expect(document.querySelector(".tts-modal [role=status]")?.textContent).toBe("You're offline. Connect to the internet to download a voice.");
    await act(async () => store.set(isOnlineAtom, true));
    expect(document.querySelector(".tts-modal [role=status]")).toBeNull();
  });

  test("a cancelled download keeps reading from starting", async () => {
    core.state.modelsPresent = false;
    const { store } = readerStore();
    await renderInSession(store, <TtsPlayButton />);
    await click(button("Read aloud"));
    await act(async () => applyDownloadProgress(store, { status: "cancelled" }));
    core.state.modelsPresent = true;
    await act(() => flush());
    expect(core.renders()).toHaveLength(0);
    expect(document.body.textContent).not.toContain("Downloading TTS Models");
  });

  test("models present: play, pause, resume labels; the player shows the book and stops", async () => {
    const { store } = readerStore();
    await renderInSession(
      store,
      <>
        <TtsPlayButton label />
        <PersistentPlayer />
      </>,
    );
    await click(button("Read aloud"));
    expect(store.get(ttsStatusAtom)).toBe("buffering");
    expect(button("Buffering...").title).toBe("Buffering audio...");
    await act(async () => queues.at(-1)!.startNext());
    expect(button("Pause reading").textContent).toBe("Pause");
    await click(button("Pause reading"));
    expect(button("Resume reading").textContent).toBe("Resume");
  });

  test("a render failure shows its message", async () => {
    core.state.fail = () => "Models not downloaded";
    const { store } = readerStore();
    await renderInSession(store, <TtsPlayButton />);
    await click(button("Read aloud"));
    expect(document.querySelector("[role=alert]")?.textContent).toBe("Models not downloaded");
  });
});

describe("controls", () => {
  test("speeds above what the device renders are disabled, with the faster model named", async () => {
    const store = newStore();
    store.set(ttsSettingsAtom, { modelId: "tavlin_en_35m", speakerId: 1, engine: "downloaded" });
    store.set(ttsRenderSpeedAtom, { tavlin_en_35m: 0.5, kitten_mini_en_v0_8: 0.2 });
    await renderInSession(store, <TtsControlsContent />);
    const rates = [...document.querySelectorAll("[role=radio]")].map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);
    expect(rates).toEqual([["1x", false], ["1.25x", false], ["1.5x", false], ["1.75x", true], ["2x", true]]);
    expect(document.body.textContent).toContain("This device can read this voice at up to 1.5x.");
    expect(document.body.textContent).toContain("Kitten voices read up to 2x here.");
    await click(button("1.25x"));
    expect(store.get(ttsPlaybackRateAtom)).toBe(1.25);
    const slider = document.querySelector("input[type=range]") as HTMLInputElement;
    expect(slider.value).toBe("100");
    expect(button("Change voice. Current voice: Owen")).toBeTruthy();
    await click(button("Change"));
    expect(document.body.textContent).toContain("Choose voice");
    await click(button("NoraBright / clear"));
    expect(store.get(ttsSettingsAtom).speakerId).toBe(0);
    expect(document.body.textContent).not.toContain("Choose voice");
  });
});

describe("voice tray", () => {
  beforeEach(() => {
    window.HTMLMediaElement.prototype.play = async () => {};
    window.HTMLMediaElement.prototype.pause = () => {};
  });

  test("samples play and stop; the model choice downloads the new model", async () => {
    const store = newStore();
    store.set(ttsSettingsAtom, { modelId: "tavlin_en_35m", speakerId: 0 });
    extra.render_tts_preview = () => "UklGRg==";
    extra.download_tts_models = () => null;
    await render(store, <VoiceTray open engine="downloaded" onEngineChange={() => {}} device="computer" />);
    expect(document.body.textContent).toContain("Ready, works offline");
    await click(button("Play a sample of Owen"));
    expect(core.calls.find((c) => c.command === "render_tts_preview")?.args).toEqual({
      text: "The library was quiet except for the turning of a single page.",
      sid: 1,
      modelId: "tavlin_en_35m",
    });
    expect(document.body.textContent).toContain("Playing a sample");
    await click(button("Stop Owen"));
    expect(button("Play a sample of Owen")).toBeTruthy();

    await click(button("Kitten"));
    expect(store.get(ttsModelIdAtom)).toBe("kitten_mini_en_v0_8");
    expect(core.calls.filter((c) => c.command === "download_tts_models").map((c) => c.args)).toEqual([{ modelId: "kitten_mini_en_v0_8" }]);
    expect(document.body.textContent).toContain("Bella");
  });

  test("a sample pauses the reading while it plays; the reading goes on when it ends", async () => {
    const played: HTMLMediaElement[] = [];
    window.HTMLMediaElement.prototype.play = async function (this: HTMLMediaElement) {
      played.push(this);
    };
    const { store } = readerStore();
    extra.render_tts_preview = () => "UklGRg==";
    await renderInSession(
      store,
      <>
        <TtsPlayButton />
        <VoiceTray open engine="downloaded" onEngineChange={() => {}} device="computer" />
      </>,
    );
    await click(button("Read aloud"));
    await act(async () => queues.at(-1)!.startNext());
    expect(store.get(ttsStatusAtom)).toBe("playing");
    await click(button("Play a sample of Owen"));
    expect(store.get(ttsStatusAtom)).toBe("paused");
    await act(async () => played.at(-1)!.dispatchEvent(new Event("ended")));
    await act(() => flush());
    expect(store.get(ttsStatusAtom)).toBe("playing");
  });

  test("a sample of a model not on disk tells the user to download it", async () => {
    const store = newStore();
    extra.render_tts_preview = () => {
      throw "Models not downloaded";
    };
    await render(store, <VoiceTray open engine="downloaded" onEngineChange={() => {}} device="computer" />);
    await click(button("Play a sample of Nora"));
    expect(appStore.get(toastsAtom).map((t) => t.message)).toEqual(["Download the selected voice model before previewing voices"]);
  });

  test("the system voice offers Pelio voices", async () => {
    const store = newStore();
    const onEngineChange = vi.fn();
    await render(store, <VoiceTray open engine="native" onEngineChange={onEngineChange} device="phone" />);
    expect(document.body.textContent).toContain("Your phone reads aloud with its own voice. You can change that voice in your phone's settings.");
    await click(button("Use Pelio voices"));
    expect(onEngineChange).toHaveBeenCalledWith("downloaded");
  });
});

describe("installed models", () => {
  test("one failed check, shared by every screen: missing for the play button, samples still offered by the picker, its reason in the Voice tray", async () => {
    extra.check_tts_models = () => {
      throw "disk unreadable";
    };
    const { store } = readerStore();
    const preview = { loadingSpeakerId: null, playingSpeakerId: null, previewVoice: async () => {}, stopPreview: () => {} };
    await renderInSession(
      store,
      <>
        <TtsPlayButton />
        <TtsVoicePickerModal isOpen onClose={() => {}} preview={preview} />
        <VoiceTray open engine="downloaded" onEngineChange={() => {}} device="computer" />
      </>,
    );
    expect(button("Read aloud").title).toBe("TTS models not installed");
    expect(document.body.textContent).not.toMatch(/to preview these voices/);
    expect(document.querySelectorAll(".tts-picker__voice button").length).toBeGreaterThan(document.querySelectorAll(".tts-picker__row").length);
    expect(document.body.textContent).toContain("disk unreadable");
    expect(core.calls.filter((c) => c.command === "check_tts_models")).toHaveLength(1);
  });
});

describe("first-run model choice", () => {
  function Keep() {
    useKeepDownloadedTtsModel();
    return null;
  }
  test("with nothing saved, the first kept model on disk is chosen", async () => {
    const store = newStore();
    extra.check_tts_models = (a) => a.modelId === "supertonic_3_int8";
    await render(store, <Keep />);
    expect(store.get(ttsModelIdAtom)).toBe("supertonic_3_int8");
    expect(core.calls.filter((c) => c.command === "check_tts_models").map((c) => c.args.modelId)).toEqual(["tavlin_en_35m", "supertonic_3_int8"]);
  });

  test("a saved model is kept", async () => {
    const store = newStore();
    localStorage.setItem("ttsSettings", JSON.stringify({ modelId: "kitten_mini_en_v0_8" }));
    extra.check_tts_models = () => true;
    await render(store, <Keep />);
    expect(core.calls.filter((c) => c.command === "check_tts_models")).toHaveLength(0);
  });
});
