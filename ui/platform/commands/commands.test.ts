import { afterEach, describe, expect, it } from "vitest";
import { createBridge, setBridge } from "../bridge";
import * as platform from "../index";
import {
  calculateFileHash,
  cancelTtsModelDownload,
  checkTtsModels,
  cleanupAllTtsModels,
  downloadTtsModels,
  appLocalDataDir,
  fetchBookCover,
  fetchBookSource,
  getCurrentDeepLinks,
  getDeviceLayout,
  openUrl,
  initializeExternalOpenListener,
  readEpubFile,
  renderTtsPreview,
  setTitlebarTheme,
  takePendingExternalEpubPaths,
  takeWebviewHealthReport,
  ttsSessionCommands,
} from "../index";

function fakeCore(answer: (command: string) => unknown = () => null) {
  const seen: { command: string; body: unknown }[] = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice("http://ipc.localhost/".length));
    seen.push({ command, body: typeof init.body === "string" ? JSON.parse(init.body) : init.body });
    const value = answer(command);
    if (value instanceof Error) return new Response(JSON.stringify(value.message), { status: 400, headers: { "Content-Type": "application/json" } });
    return new Response(JSON.stringify(value ?? null), { headers: { "Content-Type": "application/json" } });
  }) as unknown as typeof fetch;
  setBridge(createBridge("http://ipc.localhost/", fetchFn));
  return seen;
}

afterEach(() => setBridge(null));

const session = ttsSessionCommands();
const render = { text: "Hi.", sid: 2, modelId: "m", requestId: 3, renderToken: 4, playbackRate: 1.25, offsetSeconds: 0, trace: "t" };

// Each helper sends the core's command name with the argument shape the core reads.
const cases: [string, () => Promise<unknown>, string, unknown][] = [
  ["checkTtsModels", () => checkTtsModels("m"), "check_tts_models", { modelId: "m" }],
  ["downloadTtsModels", () => downloadTtsModels("m"), "download_tts_models", { modelId: "m" }],
  ["cancelTtsModelDownload", () => cancelTtsModelDownload(), "cancel_tts_model_download", {}],
  ["cleanupAllTtsModels", () => cleanupAllTtsModels(), "cleanup_all_tts_models", {}],
  ["renderTtsPreview", () => renderTtsPreview("Hello", 5, "m"), "render_tts_preview", { text: "Hello", sid: 5, modelId: "m" }],
  ["setActiveId", () => session.setActiveId(7), "set_active_tts_id", { id: 7 }],
  ["cancelRender", () => session.cancelRender(9), "cancel_tts_render", { renderToken: 9 }],
  ["renderIdentity", () => session.renderIdentity("m"), "get_tts_render_identity", { modelId: "m" }],
  ["renderSentence", () => session.renderSentence(render), "render_tts_sentence", render],
  ["warmEngine", () => session.warmEngine("m"), "warm_tts_engine", { modelId: "m" }],
  ["renderSpeed", () => session.renderSpeed("m"), "get_tts_render_speed", { modelId: "m" }],
  ["audioOutputAvailable", () => session.audioOutputAvailable(), "audio_output_available", {}],
  ["readEpubFile", () => readEpubFile("/b.epub"), "read_epub_file", { path: "/b.epub" }],
  ["takePendingExternalEpubPaths", () => takePendingExternalEpubPaths(), "take_pending_external_epub_paths", {}],
  ["initializeExternalOpenListener", () => initializeExternalOpenListener(), "initialize_external_open_listener", {}],
  ["setTitlebarTheme", () => setTitlebarTheme(true), "set_titlebar_theme", { dark: true }],
  ["takeWebviewHealthReport", () => takeWebviewHealthReport(), "take_webview_health_report", {}],
  ["calculateFileHash", () => calculateFileHash([1, 2]), "calculate_file_hash", { data: [1, 2] }],
  ["getCurrentDeepLinks", () => getCurrentDeepLinks(), "plugin:deep-link|get_current", {}],
  ["getDeviceLayout", () => getDeviceLayout(), "plugin:device-layout|get_layout", {}],
  ["openUrl", () => openUrl("https://example.com/?a=1"), "plugin:opener|open_url", { url: "https://example.com/?a=1" }],
  ["appLocalDataDir", () => appLocalDataDir(), "plugin:path|resolve_directory", { directory: 15 }],
  ["fetchBookSource", () => fetchBookSource("https://b.example/c.json", "https://b.example/manifest.json"), "fetch_book_source", { url: "https://b.example/c.json", sourceUrl: "https://b.example/manifest.json" }],
  ["fetchBookCover", () => fetchBookCover("https://b.example/c.png", "https://b.example/manifest.json"), "fetch_book_cover", { url: "https://b.example/c.png", sourceUrl: "https://b.example/manifest.json" }],
];

describe("typed core calls", () => {
  it.each(cases)("%s sends %s", async (_name, call, command, body) => {
    const seen = fakeCore();
    await call();
    expect(seen).toEqual([{ command, body }]);
  });

  it("reject with the core's own error value", async () => {
    fakeCore(() => new Error("no audio"));
    await expect(checkTtsModels("m")).rejects.toBe("no audio");
  });

  it("a session's commands go to the stand-in it was given", async () => {
    const seen = fakeCore();
    const calls: unknown[] = [];
    const commands = ttsSessionCommands(async <T,>(command: string, args?: unknown) => {
      calls.push([command, args]);
      return 1.5 as T;
    });
    await expect(commands.renderSpeed("m")).resolves.toBe(1.5);
    expect(calls).toEqual([["get_tts_render_speed", { modelId: "m" }]]);
    expect(seen).toEqual([]);
  });

  it("the platform's entry offers no raw bridge call", () => {
    for (const name of ["invoke", "invokeUntracked", "invokePlugin", "listen", "once", "emit", "addPluginListener", "Channel"]) {
      expect(Object.keys(platform)).not.toContain(name);
    }
  });
});
