// A stand-in for the core's plug-ins that voice rooms use: the path and fs
// plug-ins over an in-memory folder tree, and notifications that are recorded.
// Put `invokePlugin` in place of the platform's with vi.mock.
export function createFakeCore() {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>(["/data"]);
  const notifications: { title: string; body?: string }[] = [];
  let notificationsGranted = true;
  const fail = new Set<string>();

  async function invokePlugin(plugin: string, command: string, args: any = {}, options?: { headers?: Record<string, string> }): Promise<unknown> {
    const key = `${plugin}|${command}`;
    if (fail.has(key)) throw `${key} failed`;
    switch (key) {
      case "path|resolve_directory":
        return "/data";
      case "path|join":
        return (args.paths as string[]).join("/").replace(/\/+/g, "/");
      case "fs|exists":
        return files.has(args.path) || dirs.has(args.path);
      case "fs|mkdir":
        dirs.add(args.path);
        return null;
      case "fs|write_file":
        files.set(decodeURIComponent(options!.headers!.path), new Uint8Array(args));
        return null;
      case "fs|read_file": {
        const bytes = files.get(args.path);
        if (!bytes) throw `No such file: ${args.path}`;
        return bytes.slice().buffer;
      }
      case "fs|remove":
        files.delete(args.path);
        return null;
      case "notification|is_permission_granted":
        return notificationsGranted;
      case "notification|request_permission":
        return notificationsGranted ? "granted" : "denied";
      case "notification|notify":
        notifications.push(args.options);
        return null;
      case "deep-link|get_current":
        return null;
      default:
        throw `Command plugin:${key} not found`;
    }
  }

  return {
    files,
    dirs,
    notifications,
    invokePlugin,
    /** The next calls of `plugin|command` fail until `heal`. */
    breakCommand: (key: string) => void fail.add(key),
    heal: () => fail.clear(),
    denyNotifications: (denied: boolean) => void (notificationsGranted = !denied),
    reset() {
      files.clear();
      dirs.clear();
      dirs.add("/data");
      notifications.length = 0;
      notificationsGranted = true;
      fail.clear();
    },
  };
}

