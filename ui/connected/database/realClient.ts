// The real hosted-database client, loaded apart from the page's main script.
import { init, lookup as libraryLookup, type TransactionChunk } from "@instantdb/react";
import { uiSettings } from "../../common";
import type { DbBackend, SignInReply } from "./backend";
import { schema } from "./schema";
import { isStep, parseLookup, type Step } from "./steps";

/** Our steps as the library's own transaction chunks (the library then checks them). */
export function toLibraryChunks(client: { tx: unknown }, steps: Step[]): TransactionChunk<any, any>[] {
  const libTx = client.tx as Record<string, any>;
  return steps.map((step) => {
    if (!isStep(step)) return step as never;
    let chunk: any = null;
    for (const [action, entity, ref, args, opts] of step.ops) {
      chunk ??= Array.isArray(ref) ? libTx[entity].lookup(ref[0], ref[1]) : libTx[entity][ref];
      let sent = args;
      if ((action === "link" || action === "unlink") && args && typeof args === "object") {
        sent = Object.fromEntries(
          Object.entries(args).map(([label, target]) => {
            const one = (t: unknown) => {
              const ref = typeof t === "string" ? parseLookup(t) : null;
              return ref ? libraryLookup(ref[0], ref[1]) : t;
            };
            return [label, Array.isArray(target) ? target.map(one) : one(target)];
          }),
        );
      }
      chunk = action === "delete" ? chunk.delete() : opts ? chunk[action](sent, opts) : chunk[action](sent);
    }
    return chunk;
  });
}

export function createRealBackend(settings = uiSettings()): DbBackend {
  const client = init({
    appId: settings.dbAppId,
    schema,
    apiURI: settings.dbApiUri,
    websocketURI: settings.dbWebSocketUri,
    devtool: false,
    // Dates read back as they were sent (ISO text or milliseconds).
    useDateObjects: false,
  });
  const core = client.core;
  return {
    subscribeAuth: (cb) => core.subscribeAuth(cb as never),
    getAuth: () => core.getAuth() as never,
    subscribeQuery: (query, cb) => core.subscribeQuery(query as never, cb as never),
    queryOnce: (query) => core.queryOnce(query as never) as never,
    transact: (steps) => core.transact(toLibraryChunks(core, steps) as never) as never,
    auth: {
      sendMagicCode: (p) => core.auth.sendMagicCode(p),
      signInWithMagicCode: (p) => core.auth.signInWithMagicCode(p) as Promise<SignInReply>,
      createAuthorizationURL: (p) => core.auth.createAuthorizationURL(p),
      exchangeOAuthCode: (p) => core.auth.exchangeOAuthCode(p) as Promise<SignInReply>,
      signOut: () => core.auth.signOut(),
    },
    storage: {
      uploadFile: (path, file, opts) => core.storage.uploadFile(path, file as File, opts) as never,
      delete: (path) => core.storage.delete(path),
    },
  };
}
