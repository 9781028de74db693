// Enough of an AudioContext to drive the queue by hand: the test sets the
// clock and fires each source's end.
class FakeBuffer {
  readonly data: Float32Array;
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.data = new Float32Array(length);
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData() {
    return this.data;
  }
}

export class FakeSource {
  buffer: FakeBuffer | null = null;
  onended: (() => void) | null = null;
  startedAt: [number, number] | null = null;
  constructor(private readonly ctx: FakeContext) {}
  connect() {}
  disconnect() {}
  start(when: number, offset = 0) {
    this.startedAt = [when, offset];
    this.ctx.sources.push(this);
  }
  stop() {}
}

export class FakeContext {
  currentTime = 0;
  state = "running";
  sampleRate = 48000;
  destination = {};
  sources: FakeSource[] = [];
  createGain() {
    return { gain: { value: 1 }, connect() {} };
  }
  createBuffer(channels: number, length: number, rate: number) {
    return new FakeBuffer(channels, length, rate);
  }
  createBufferSource() {
    return new FakeSource(this);
  }
  async resume() {}
  async close() {}
}
