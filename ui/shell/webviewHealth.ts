// Web-view health: a report the core kept from the last run, and reports of
// stalls in this run, both sent as the usage event "webview_problem". The
// storage probe runs here too, since both watch the web view itself.
import { useEffect } from "react";
import { onWebviewHealth, takeWebviewHealthReport, type WebviewHealthReport } from "../platform";
import { trackEvent, reportError, checkWebviewStorage } from "../common";

export function reportWebviewProblem(report: WebviewHealthReport): void {
  const data: Record<string, unknown> = { problem: report.problem };
  if ("seconds" in report && (typeof report.seconds === "number" || report.seconds === null)) data.seconds = report.seconds;
  trackEvent("webview_problem", data);
}

function isReport(value: unknown): value is WebviewHealthReport {
  return !!value && typeof value === "object" && typeof (value as { problem?: unknown }).problem === "string";
}

export function useWebviewHealth(): void {
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    void checkWebviewStorage().then((error) => {
      if (error) reportError(error);
    });
    takeWebviewHealthReport().then(
      (report) => {
        if (isReport(report)) reportWebviewProblem(report);
      },
      () => {},
    );
    onWebviewHealth((e) => {
      if (isReport(e.payload)) reportWebviewProblem(e.payload);
    }).then(
      (u) => {
        if (alive) unlisten = u;
        else u();
      },
      () => {},
    );
    return () => {
      alive = false;
      try {
        unlisten?.();
      } catch {
        // already gone
      }
    };
  }, []);
}
