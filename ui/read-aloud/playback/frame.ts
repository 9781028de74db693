// Reader of the core's binary rendered-sentence frame:
//   u8 version (1 or 2), u32 channels (1), u32 reserved (0), u32 sample rate,
//   u32 sample count N ≥ 1, [version 2: u8 cache hit 0/1], N × i16 samples.
// All little endian.

export interface RenderedSentence {
  requestId: number;
  sentenceIndex: number;
  sampleRate: number;
  samples: Int16Array;
  text: string;
  cacheHit?: boolean;
  /** Speed the core applied (1 when absent). */
  playbackRate?: number;
  /** Seconds of the unsped sentence cut from its start. */
  sourceOffsetSeconds?: number;
}

export const INVALID_SENTENCE_ARTIFACT = "TTS returned an invalid sentence artifact";

/** A rendered sentence an audio queue can play: some samples at a finite, positive rate. */
export function isPlayableSentence(chunk: Pick<RenderedSentence, "sampleRate" | "samples">): boolean {
  const rate = chunk.sampleRate;
  return typeof rate === "number" && Number.isFinite(rate) && rate > 0 && (chunk.samples?.length ?? 0) > 0;
}

export function readU32(bytes: Uint8Array, offset: number): number {
  return (bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) | (bytes[offset + 3] << 24)) >>> 0;
}

export function parseRenderedSentence(
  data: ArrayBuffer | Uint8Array,
  text: string,
  requestId: number,
  sentenceIndex: number,
): RenderedSentence {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  const version = bytes[0];
  if (bytes.length < 17 || (version !== 1 && version !== 2)) throw new Error("Invalid rendered TTS sentence");
  const channels = readU32(bytes, 1);
  const reserved = readU32(bytes, 5);
  const sampleRate = readU32(bytes, 9);
  const count = readU32(bytes, 13);
  const header = version === 2 ? 18 : 17;
  if (channels !== 1 || reserved !== 0 || count === 0 || header + 2 * count !== bytes.length || (version === 2 && bytes[17] > 1)) {
    throw new Error("Truncated rendered TTS sentence");
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset + header, 2 * count);
  const samples = new Int16Array(count);
  for (let i = 0; i < count; i++) samples[i] = view.getInt16(2 * i, true);
  const sentence: RenderedSentence = { requestId, sentenceIndex, sampleRate, samples, text };
  if (version === 2) sentence.cacheHit = bytes[17] === 1;
  return sentence;
}

/** Writes a version-2 frame; the fake core of the browser tests and the tests use it. */
export function writeRenderedSentenceFrame(samples: Int16Array, sampleRate: number, cacheHit: boolean): Uint8Array {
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
