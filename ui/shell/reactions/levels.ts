// Voice levels: live bars from an analyser, and the silence trim of a
// finished recording.
import { VOICE_MIN_SPEECH_RUN_MS, VOICE_TRIM_LEAD_IN_MS, VOICE_TRIM_TAIL_MS, VOICE_WAVEFORM_BAR_COUNT } from "./constants";

/** One measurement: when, how loud (RMS, 0..1) and the bar levels. */
export interface VoiceFrame {
  t: number;
  rms: number;
  levels: number[];
}

const clamp = (v: number, lo: number, hi: number) => (Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : lo);

export function sampleAnalyserFrame(analyser: AnalyserNode, t: number, bars = VOICE_WAVEFORM_BAR_COUNT): VoiceFrame {
  const time = new Uint8Array(analyser.fftSize);
  analyser.getByteTimeDomainData(time);
  let sum = 0;
  for (const v of time) {
    const x = (v - 128) / 128;
    sum += x * x;
  }
  const rms = time.length ? Math.sqrt(sum / time.length) : 0;
  const freq = new Uint8Array(analyser.frequencyBinCount);
  analyser.getByteFrequencyData(freq);
  const used = Math.min(freq.length, Math.max(20, Math.floor(freq.length * 0.55)));
  const per = Math.max(1, Math.floor(used / bars));
  const gain = clamp((rms - 0.008) * 14, 0.15, 1);
  const levels: number[] = [];
  for (let i = 0; i < bars; i++) {
    let total = 0;
    let n = 0;
    for (let j = i * per; j < Math.min(freq.length, (i + 1) * per); j++, n++) total += freq[j];
    const mean = n ? total / n : 0;
    const level = clamp(Math.pow(mean / 255, 0.75) * 1.4, 0.12, 1);
    levels.push(clamp(0.12 + (level - 0.12) * gain, 0.12, 1));
  }
  return { t, rms, levels };
}

export function syntheticLevels(t: number, bars = VOICE_WAVEFORM_BAR_COUNT): number[] {
  return Array.from({ length: bars }, (_, i) => 0.25 + 0.35 * Math.abs(Math.sin(t / 180 + i * 0.45)));
}

export interface VoiceTrim {
  trimStartMs: number;
  trimEndMs: number;
  trimmedDurationMs: number;
  waveformPeaks: number[];
}

function speechBounds(frames: VoiceFrame[]): [number, number] | null {
  if (frames.length < 3) return null;
  const db = frames.map((f) => 20 * Math.log10(Math.max(f.rms, 0.00001)));
  const sorted = [...db].sort((a, b) => a - b);
  const floor = sorted[Math.floor(sorted.length * 0.1)];
  let peak = -Infinity;
  for (let i = 1; i + 1 < db.length; i++) peak = Math.max(peak, (db[i - 1] + db[i] + db[i + 1]) / 3);
  if (peak < -55 || peak - floor < 10) return null;
  const threshold = Math.max(floor + clamp((peak - floor) * 0.3, 6, 12), peak - 25);
  const spacing = Math.max(1, Math.ceil((frames[frames.length - 1].t - frames[0].t) / (frames.length - 1)));
  const minRun = Math.max(2, VOICE_MIN_SPEECH_RUN_MS / spacing);
  let first = -1;
  let last = -1;
  let runStart = -1;
  for (let i = 0; i <= db.length; i++) {
    const loud = i < db.length && db[i] >= threshold;
    if (loud && runStart < 0) runStart = i;
    if (!loud && runStart >= 0) {
      if (i - runStart >= minRun) {
        if (first < 0) first = runStart;
        last = i - 1;
      }
      runStart = -1;
    }
  }
  return first < 0 ? null : [first, last];
}

function normalisePeaks(raw: number[]): number[] {
  const lo = Math.min(...raw);
  const hi = Math.max(...raw);
  const span = Math.max(hi - lo, 0.015);
  return raw.map((p) => Math.round((0.18 + Math.pow(clamp((p - lo) / span, 0, 1), 0.8) * 0.78) * 1000) / 1000);
}

export function computeVoiceSilenceTrim(frames: VoiceFrame[], durationMs: number, bars = VOICE_WAVEFORM_BAR_COUNT): VoiceTrim {
  const duration = Number.isFinite(durationMs) ? durationMs : 0;
  if (!frames.length || duration <= 0) {
    return {
      trimStartMs: 0,
      trimEndMs: Math.max(0, Math.round(duration)),
      trimmedDurationMs: Math.max(0, Math.round(duration)),
      waveformPeaks: Array.from({ length: bars }, (_, i) => 0.3 + 0.4 * Math.abs(Math.sin(0.6 * i))),
    };
  }
  let start = 0;
  let end = duration;
  const bounds = speechBounds(frames);
  if (bounds) {
    const s = Math.max(0, frames[bounds[0]].t - VOICE_TRIM_LEAD_IN_MS);
    const e = Math.min(duration, frames[bounds[1]].t + VOICE_TRIM_TAIL_MS);
    if (e - s > 250) [start, end] = [s, e];
  }
  const inside = frames.filter((f) => f.t >= start && f.t <= end);
  const pool = inside.length ? inside : frames;
  const size = Math.max(1, pool.length / bars);
  const raw: number[] = [];
  for (let i = 0; i < bars; i++) {
    const from = Math.min(pool.length - 1, Math.floor(i * size));
    const to = Math.max(from + 1, Math.min(pool.length, Math.floor((i + 1) * size)));
    let loudest = 0;
    for (let j = from; j < to; j++) loudest = Math.max(loudest, pool[j].rms);
    raw.push(loudest);
  }
  return {
    trimStartMs: Math.round(start),
    trimEndMs: Math.round(end),
    trimmedDurationMs: Math.round(end - start),
    waveformPeaks: normalisePeaks(raw),
  };
}

/** Cuts raw samples into frames of `frameMs` with their RMS loudness. */
export function pcmFrames(pcm: Float32Array, sampleRate: number, frameMs: number): VoiceFrame[] {
  const size = Math.max(1, Math.round((sampleRate * frameMs) / 1000));
  const frames: VoiceFrame[] = [];
  for (let i = 0; i < pcm.length; i += size) {
    const end = Math.min(pcm.length, i + size);
    let sum = 0;
    for (let j = i; j < end; j++) sum += pcm[j] * pcm[j];
    frames.push({ t: (i / sampleRate) * 1000, rms: Math.sqrt(sum / (end - i)), levels: [] });
  }
  return frames;
}
