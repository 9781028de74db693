import { createRoot } from "react-dom/client";
import { installBridge } from "../platform";
import { ReadingHistoryProvider } from "../connected";
import { App } from "./App";
import { bootstrap } from "./bootstrap";
import { installDebugHandle } from "./debugHandle";
import { uiSettings, loadTrackerScript } from "../common";
import "./theme.css";

// In the program the core has installed the bridge already; in a plain
// browser this puts the test form in place.
installBridge();
loadTrackerScript(uiSettings());
installDebugHandle();

void bootstrap().then(() => {
  createRoot(document.getElementById("root")!).render(
    <ReadingHistoryProvider>
      <App />
    </ReadingHistoryProvider>,
  );
});
