import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./blocks";
import { App } from "./frame/App";
import { installErrorHandlers } from "./frame/errorHandlers";
import { applyTheme, initialThemePref } from "./frame/theme";
import { installVisibilityClass } from "./frame/visibility";
import { I18nProvider } from "./i18n";

// Before the first drawing, so that a dark window never flashes light.
applyTheme(initialThemePref());
installErrorHandlers();
installVisibilityClass();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nProvider>
      <App />
    </I18nProvider>
  </StrictMode>,
);
