// The page side of the "updater" plug-in: find a newer release, then fetch,
// verify and install it with progress.
//
//   const update = await check();
//   if (update) await update.downloadAndInstall((e) => console.log(e.event));
//
// The core keeps the release as a resource; `rid` names it in later calls.
import { Channel } from "./channel";
import { invokePlugin } from "./core";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    if (meta.date) this.date = meta.date;
    if (meta.body) this.body = meta.body;
    this.rawJson = meta.rawJson;
  }

  /** Fetches and verifies the package; resolves with the package's resource id. */
  async download(onEvent?: (event: DownloadEvent) => void): Promise<number> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      return await invokePlugin<number>("updater", "download", { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }

  async install(bytesRid: number): Promise<void> {
    await invokePlugin("updater", "install", { updateRid: this.rid, bytesRid });
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invokePlugin("updater", "download_and_install", { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }
}

/** A release newer than this program, or null. */
export async function check(): Promise<Update | null> {
  const meta = await invokePlugin<UpdateMetadata | null>("updater", "check", {});
  return meta ? new Update(meta) : null;
}
