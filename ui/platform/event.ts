// Events from the core (and from the page itself), delivered in order as
// {event, id, payload}.
//
//   const unlisten = await listen<Progress>("download-progress", (e) => show(e.payload));
//   unlisten();
import { bridge, type EventMessage } from "./bridge";

export type UnlistenFn = () => void;
export type { EventMessage };

export async function listen<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  const id = b.listen(event, handler as (m: EventMessage) => void);
  return () => b.unlisten(event, id);
}

/** Like listen, for the first event only. */
export async function once<T = unknown>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  const id = b.listen(event, (message) => {
    b.unlisten(event, id);
    handler(message as EventMessage<T>);
  });
  return () => b.unlisten(event, id);
}

/** Delivers an event to this page's listeners. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  bridge().dispatch(event, payload ?? null);
}
