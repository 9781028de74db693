// A channel: a command argument through which the core sends a stream of
// messages. Messages are handed to onmessage strictly in index order, even if
// they arrive out of order.
//
//   const ch = new Channel<Chunk>((chunk) => play(chunk));
//   await invoke("start_stream", { onChunk: ch });
//   ch.close();
import { bridge, type Bridge, type ChannelFrame } from "./bridge";

export const CHANNEL_PREFIX = "__CHANNEL__:";

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #pending = new Map<number, T>();
  #bridge: Bridge;

  constructor(onmessage: (message: T) => void = () => {}, b: Bridge = bridge()) {
    this.onmessage = onmessage;
    this.#bridge = b;
    this.id = b.registerChannel((frame) => this.#receive(frame));
  }

  #receive({ index, message }: ChannelFrame): void {
    if (index < this.#next) return;
    this.#pending.set(index, message as T);
    while (this.#pending.has(this.#next)) {
      const m = this.#pending.get(this.#next)!;
      this.#pending.delete(this.#next);
      this.#next++;
      this.onmessage(m);
    }
  }

  close(): void {
    this.#bridge.closeChannel(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
