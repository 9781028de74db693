// Plug-ins of the phone builds: the app plug-in's back button and the
// device-layout plug-in's report of folds, bars and cut-outs. On the desktop
// the back button never fires and no layout is reported.
import { invokePlugin } from "../core";
import { addPluginListener, type PluginListener } from "../pluginListener";

export function onBackButton(handler: () => void): Promise<PluginListener> {
  return addPluginListener("app", "back-button", handler);
}

/** The layout as the device reports it now; its shape is the layout code's. */
export function getDeviceLayout<T>(): Promise<T> {
  return invokePlugin<T>("device-layout", "get_layout");
}

export function onDeviceLayout<T>(handler: (report: T) => void): Promise<PluginListener> {
  return addPluginListener<T>("device-layout", "layout", handler);
}
