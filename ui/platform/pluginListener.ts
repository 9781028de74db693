// Listening to a plug-in's own events (the app plug-in's "back-button", the
// device-layout plug-in's "layout"): the core sends them down a channel that
// the page registers with `register_listener`.
//
//   const listener = await addPluginListener("app", "back-button", () => closeTop());
//   await listener.unregister();
import { Channel } from "./channel";
import { invokePlugin } from "./core";

export interface PluginListener {
  unregister(): Promise<void>;
}

export async function addPluginListener<T = unknown>(plugin: string, event: string, handler: (payload: T) => void): Promise<PluginListener> {
  const channel = new Channel<T>(handler);
  try {
    await invokePlugin(plugin, "register_listener", { event, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return {
    async unregister() {
      channel.close();
      await invokePlugin(plugin, "remove_listener", { event, channelId: channel.id });
    },
  };
}
