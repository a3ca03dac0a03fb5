import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { applyStoredTheme } from "./lib/theme";
import "./index.css";

// The desktop program's test run loads this path to check the bridge from inside the page.
if (window.location.pathname === "/__selfcheck") {
  void import("./selfcheck").then(({ runSelfCheck }) =>
    runSelfCheck(new URLSearchParams(window.location.search)),
  );
} else {
  applyStoredTheme();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
