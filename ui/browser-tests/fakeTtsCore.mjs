// A fake of the core's read-aloud commands for browser tests: session numbers,
// render tokens, the render identity, and real version-2 rendered-sentence
// frames of synthetic samples, cut at the start offset and shortened by the
// playback rate as the core does (10 ms of silence past a sentence's end
// when the render asks for it). Every call is logged with its time and the
// renders in flight.
//
//   const core = createFakeTtsCore({ secondsPerSentence: 3, renderMs: 5 });
//   const { page } = await openPage(browser, core.handlers);
//   ... core.log, core.renders(), core.maxInFlight()

const MAX_U32 = 0xffffffff;

export function frameBytes(samples, sampleRate, cacheHit) {
  const bytes = new Uint8Array(18 + 2 * samples.length);
  const view = new DataView(bytes.buffer);
  bytes[0] = 2;
  view.setUint32(1, 1, true);
  view.setUint32(5, 0, true);
  view.setUint32(9, sampleRate, true);
  view.setUint32(13, samples.length, true);
  bytes[17] = cacheHit ? 1 : 0;
  for (let i = 0; i < samples.length; i++) view.setInt16(18 + 2 * i, samples[i], true);
  return bytes;
}

function clampRate(rate) {
  return typeof rate === "number" && Number.isFinite(rate) ? Math.min(2, Math.max(1, rate)) : 1;
}

export function createFakeTtsCore(options = {}) {
  const sampleRate = options.sampleRate ?? 24000;
  // Seconds of unsped audio for a sentence text.
  const secondsFor = typeof options.secondsPerSentence === "function" ? options.secondsPerSentence : () => options.secondsPerSentence ?? 1;
  let renderMs = options.renderMs ?? 0;
  let renderSpeed = options.renderSpeed ?? 0.25;
  let session = 0;
  const cancelled = new Set();
  const cache = new Set();
  const started = Date.now();
  const log = [];
  let inFlight = 0;
  let maxInFlight = 0;

  const note = (command, args, extra = {}) => log.push({ t: Date.now() - started, command, args, inFlight, ...extra });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const handlers = {
    set_active_tts_id(args) {
      const id = Math.min(MAX_U32, Math.max(Number(args?.id) || 0, session + 1));
      session = id;
      cancelled.clear();
      note("set_active_tts_id", args, { result: id });
      return id;
    },
    get_tts_render_identity(args) {
      note("get_tts_render_identity", args);
      return {
        modelAssetHash: "ab".repeat(32),
        engineVersion: "sherpa-onnx-1.13.4",
        locale: "en",
        normalizerVersion: "exact-utf8-v1",
        sampleFormat: "pcm-s16le-mono",
      };
    },
    audio_output_available() {
      return true;
    },
    get_tts_render_speed(args) {
      note("get_tts_render_speed", args);
      return renderSpeed;
    },
    cancel_tts_render(args) {
      cancelled.add(args.renderToken);
      note("cancel_tts_render", args);
      return null;
    },
    async render_tts_sentence(args) {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      note("render_tts_sentence", args);
      const live = () => args.requestId === session && !cancelled.has(args.renderToken);
      try {
        if (args.requestId !== session) throw "Cancelled";
        const text = String(args.text ?? "").trim();
        if (!text) throw "Cannot render an empty TTS sentence";
        const key = `${args.modelId}|${args.sid}|${text}`;
        const hit = cache.has(key);
        if (!hit && renderMs > 0) await wait(renderMs);
        const ok = live();
        cancelled.delete(args.renderToken);
        if (!ok) throw "Cancelled";
        cache.add(key);
        const total = Math.max(1, Math.round(secondsFor(text) * sampleRate));
        const cut = Math.min(total, Math.max(0, Math.round((Number(args.offsetSeconds) || 0) * sampleRate)));
        let count = Math.floor((total - cut) / clampRate(args.playbackRate));
        if (count <= 0) {
          if (args.silentPastEnd !== true) throw "TTS sentence has no audio after the resume point";
          count = Math.max(1, Math.floor(sampleRate / 100)); // the core's 10 ms of silence
        }
        const samples = new Int16Array(count);
        for (let i = 0; i < count; i++) samples[i] = Math.round(3000 * Math.sin((2 * Math.PI * 220 * i) / sampleRate));
        return frameBytes(samples, sampleRate, hit);
      } finally {
        inFlight -= 1;
      }
    },
  };

  return {
    handlers,
    log,
    renders: () => log.filter((e) => e.command === "render_tts_sentence"),
    maxInFlight: () => maxInFlight,
    setRenderMs: (ms) => (renderMs = ms),
    setRenderSpeed: (speed) => (renderSpeed = speed),
    get session() {
      return session;
    },
  };
}
