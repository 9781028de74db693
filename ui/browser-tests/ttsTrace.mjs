// Read-aloud trace for the browser and end-to-end tests: the page's trace hook
// records every session event and every render sent to the core; at each
// sentence start it also notes the sections shown and what is selected.
// Plain script: the end-to-end tests run it in the program's page as text.
export const traceHook = () => {
  window.__ttsTrace = [];
  window.__pelioCreateTtsTraceRecorder = (sessionId) => ({
    emit(event) {
      const entry = { ...event, sessionId };
      window.__ttsTrace.push(entry);
      if (event.type !== "AUDIO_START") return;
      // The driver highlights right after it reports the start, in the same task.
      queueMicrotask(() => {
        const contents = document.querySelector("foliate-view")?.renderer?.getContents?.() ?? [];
        entry.shown = contents.map((c) => c.index);
        const selected = contents.map((c) => ({ index: c.index, text: c.doc.getSelection()?.toString() ?? "" })).filter((c) => c.text);
        entry.selection = selected.map((c) => c.text).join("");
        entry.selectionSection = selected[0]?.index ?? -1;
      });
    },
    nativeDiagnosticContext(ordinal) {
      window.__ttsTrace.push({ type: "RENDER_CALL", ordinal, sessionId });
      return {};
    },
  });
};

export const squash = (text) => text.replace(/\s+/g, " ").trim();
export const trace = (page) => page.evaluate(() => window.__ttsTrace);
