// The real hosted-database client with the interface's own wrapper, for a
// browser test that runs it with no service to reach.
import { createElement, useEffect } from "react";
import { createRoot } from "react-dom/client";
import type { DbBackend } from "../connected/database/backend";
import { createRealBackend } from "../connected/database/realClient";
import { malformedSteps, wellFormedSteps } from "../connected/testing";
import { createDb } from "../connected/db";
import { defaultUiSettings } from "../common/testing";

export function start(apiUri: string, webSocketUri: string) {
  const backend = createRealBackend({ ...defaultUiSettings, dbAppId: "0b7f3c1e-5a2d-4c68-9e41-2f6d8a0b3c57", dbApiUri: apiUri, dbWebSocketUri: webSocketUri });
  let subscriptions = 0;
  const counted: DbBackend = {
    ...backend,
    subscribeQuery: (q, cb) => {
      subscriptions++;
      return backend.subscribeQuery(q, cb);
    },
  };
  const db = createDb(async () => counted);

  /** Renders a live query and reports each state it shows. */
  function renderQuery(query: Record<string, unknown> | null, report: (state: { isLoading: boolean; hasData: boolean }) => void) {
    function Probe() {
      const state = db.useQuery(query);
      useEffect(() => report({ isLoading: state.isLoading, hasData: state.data !== undefined }));
      return null;
    }
    const host = document.createElement("div");
    document.body.append(host);
    createRoot(host).render(createElement(Probe));
  }

  return { db, renderQuery, subscriptions: () => subscriptions, wellFormedSteps, malformedSteps };
}
