import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "../platform";
import { App } from "./App";

// In the program the core has installed the bridge already; in a plain
// browser this puts the test form in place.
installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
