import { describe, expect, it } from "vitest";
import { chooseRecorderMimeType, clipExtension, formatClipTime, h264LevelFits } from "./constants";
import { computeVoiceSilenceTrim, pcmFrames } from "./levels";
import { mediaErrorMessage } from "./mediaAccess";

/** 20 ms frames: `silenceMs` of near-silence, `speechMs` of speech, `tailMs` of silence. */
function frames(silenceMs: number, speechMs: number, tailMs: number) {
  const out = [];
  for (let t = 0; t < silenceMs + speechMs + tailMs; t += 20) {
    const speaking = t >= silenceMs && t < silenceMs + speechMs;
    out.push({ t, rms: speaking ? 0.2 + 0.05 * Math.sin(t) : 0.001 + 0.0002 * Math.cos(t), levels: [] });
  }
  return out;
}

describe("computeVoiceSilenceTrim", () => {
  it("keeps 180 ms before and 260 ms after the speech", () => {
    const trim = computeVoiceSilenceTrim(frames(1000, 2000, 1500), 4500);
    expect(trim.trimStartMs).toBe(820);
    expect(trim.trimEndMs).toBe(2980 + 260);
    expect(trim.trimmedDurationMs).toBe(trim.trimEndMs - trim.trimStartMs);
    expect(trim.waveformPeaks).toHaveLength(20);
    for (const p of trim.waveformPeaks) expect(p).toBeGreaterThanOrEqual(0.18), expect(p).toBeLessThanOrEqual(0.96);
  });

  it("a silent clip is not trimmed and its peaks stay in 0.18..0.96", () => {
    const silent = frames(3000, 0, 0);
    const trim = computeVoiceSilenceTrim(silent, 3000);
    expect([trim.trimStartMs, trim.trimEndMs]).toEqual([0, 3000]);
    for (const p of trim.waveformPeaks) expect(p).toBeGreaterThanOrEqual(0.18), expect(p).toBeLessThanOrEqual(0.96);
  });

  it("a click shorter than 60 ms is not speech", () => {
    const f = frames(3000, 0, 0);
    f[70].rms = 0.3;
    f[71].rms = 0.3;
    expect(computeVoiceSilenceTrim(f, 3000).trimStartMs).toBe(0);
  });

  it("no frames or no duration keeps everything with the default peaks", () => {
    const trim = computeVoiceSilenceTrim([], 0);
    expect(trim).toMatchObject({ trimStartMs: 0, trimEndMs: 0, trimmedDurationMs: 0 });
    expect(trim.waveformPeaks[1]).toBeCloseTo(0.3 + 0.4 * Math.abs(Math.sin(0.6)));
  });

  it("pcm frames measure RMS per 20 ms", () => {
    const pcm = new Float32Array(960).fill(0.5);
    const f = pcmFrames(pcm, 48_000, 20);
    expect(f).toHaveLength(1);
    expect(f[0].rms).toBeCloseTo(0.5);
  });
});

describe("recorder type and media messages", () => {
  it("takes the first supported type; mp4 names the extension", () => {
    expect(chooseRecorderMimeType((t) => t === "video/mp4")).toBe("video/mp4");
    expect(chooseRecorderMimeType((t) => t.startsWith("video/webm;codecs=vp8"))).toBe("video/webm;codecs=vp8,opus");
    expect(chooseRecorderMimeType(() => false)).toBe("");
    expect(chooseRecorderMimeType(() => true)).toBe("video/mp4;codecs=avc1.42E01E,mp4a.40.2");
    expect(clipExtension("video/mp4;codecs=avc1")).toBe("mp4");
    expect(clipExtension("video/webm")).toBe("webm");
    expect(formatClipTime(30_000)).toBe("0:30");
  });

  it("skips an H.264 level too small for the clip, as WebKitGTK refuses its frames", () => {
    const all = () => true;
    // Level 3.0 (avc1.42E01E) holds 1,620 macroblocks: 720 x 576, not 1,080 wide.
    expect(chooseRecorderMimeType(all, { width: 1080, height: 1350 })).toBe("video/mp4");
    expect(chooseRecorderMimeType(all, { width: 1080, height: 1920 })).toBe("video/mp4");
    expect(chooseRecorderMimeType(all, { width: 640, height: 480 })).toBe("video/mp4;codecs=avc1.42E01E,mp4a.40.2");
    expect(chooseRecorderMimeType((t) => t.startsWith("video/mp4;"), { width: 1080, height: 1350 })).toBe("");
  });

  it.each([
    ["avc1.42E01E", 720, 480, true], // 1,350 macroblocks, 40,500 a second at 30 fps
    ["avc1.42E01E", 720, 576, false], // level 3.0 carries 720 x 576 at 25 fps, not 30
    ["avc1.42E01E", 1080, 400, false],
    ["avc1.4d002a", 1080, 1920, true],
    ["avc1.42E028", 1080, 1920, true], // 8,160 macroblocks, 244,800 a second at 30 fps
    ["avc1.42E028", 1104, 1920, false],
    ["avc1.42E0FF", 16, 16, false], // no such level
    ["mp4a.40.2", 4000, 4000, true], // no H.264 level to check
  ] as const)("h264LevelFits(%s, %i x %i) is %s", (codecs, width, height, fits) => {
    expect(h264LevelFits(`video/mp4;codecs=${codecs}`, { width, height })).toBe(fits);
  });

  it.each([
    ["voice", "NotFoundError", "Microphone is not available on this device."],
    ["voice", "OverconstrainedError", "Microphone is not available on this device."],
    ["camera", "DevicesNotFoundError", "Camera or microphone is not available on this device."],
    ["camera", "NotAllowedError", "Camera or microphone access denied. Please allow both to film a reaction."],
    ["voice", "SecurityError", "Microphone access denied. Allow microphone access to record a voice reaction."],
  ] as const)("%s %s", (mode, name, text) => {
    expect(mediaErrorMessage(mode, { name, message: "raw" })).toBe(text);
  });

  it("other failures show their own message, else the denied text", () => {
    expect(mediaErrorMessage("voice", { name: "AbortError", message: "Device busy" })).toBe("Device busy");
    expect(mediaErrorMessage("voice", {})).toBe("Microphone access denied. Allow microphone access to record a voice reaction.");
  });
});
