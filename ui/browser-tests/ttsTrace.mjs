// Read-aloud trace for the browser and end-to-end tests: the page's trace hook
// records every session event (with the page's clock, `at`, in ms) and every
// render sent to the core; at each sentence start and highlight it also notes
// the sections shown and what is selected, at each location change the
// section the reader shows, and for each rendered sentence the text spoken.
// Plain script: the end-to-end tests run it in the program's page as text.
export const traceHook = () => {
  window.__ttsTrace = [];
  const view = () => document.querySelector("foliate-view");
  window.__pelioCreateTtsTraceRecorder = (sessionId) => ({
    emit(event) {
      const entry = { ...event, sessionId, at: performance.now() };
      window.__ttsTrace.push(entry);
      if (event.type === "LOCATION_CHANGED") entry.section = view()?.lastLocation?.section?.current ?? null;
      if (event.type !== "AUDIO_START" && event.type !== "HIGHLIGHT_TARGET") return;
      // The driver highlights right after it reports the start, in the same task.
      queueMicrotask(() => {
        const contents = view()?.renderer?.getContents?.() ?? [];
        entry.shown = contents.map((c) => c.index);
        const selected = contents.map((c) => ({ index: c.index, text: c.doc.getSelection()?.toString() ?? "" })).filter((c) => c.text);
        entry.selection = selected.map((c) => c.text).join("");
        entry.selectionSection = selected[0]?.index ?? -1;
      });
    },
    saveArtifact({ ordinal, spokenText }) {
      window.__ttsTrace.push({ type: "SPOKEN_TEXT", ordinal, text: spokenText, sessionId, at: performance.now() });
    },
    nativeDiagnosticContext(ordinal) {
      window.__ttsTrace.push({ type: "RENDER_CALL", ordinal, sessionId, at: performance.now() });
      return {};
    },
  });
};

export const squash = (text) => text.replace(/\s+/g, " ").trim();
export const trace = (page) => page.evaluate(() => window.__ttsTrace);
