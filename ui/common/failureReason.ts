// Why something failed, in words for a toast: the core's refusals arrive as
// text, the page's own failures as errors, and the web view words a failed
// request only as "Load failed" or "Fetch is aborted".
//
//   addToast(failureText("Failed to import book", error), "error");
//   // "Failed to import book: no space left on device"

export function failureReason(error: unknown): string {
  if (typeof error === "string") return error.trim() || "no reason was given";
  if (error && typeof error === "object") {
    const { name, message } = error as { name?: unknown; message?: unknown };
    const text = typeof message === "string" ? message.trim() : "";
    if (name === "AbortError" || name === "TimeoutError" || text === "Fetch is aborted")
      return "the request was stopped before an answer came (it took too long or was cancelled)";
    if (name === "TypeError" && /^(Load failed|Failed to fetch|NetworkError\b)/.test(text))
      return "the server could not be reached or refused the request";
    if (text) return text;
    if (typeof name === "string" && name) return name;
  }
  return error === undefined || error === null ? "no reason was given" : String(error);
}

/** "What failed: why". */
export function failureText(what: string, error: unknown): string {
  return `${what}: ${failureReason(error)}`;
}
