import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { outsideShell, useSnapshot } from "./bridge";

const bridgeKind = outsideShell ? (__KORVALE_MOCK__ ? "mock" : "outside") : "shell";

// A bare root until the application frame exists: which bridge, and what the engine says.
function Root() {
  const { snapshot, error } = useSnapshot();
  return (
    <main>
      <p data-testid="bridge">{bridgeKind}</p>
      <p data-testid="role">{snapshot?.role ?? ""}</p>
      <p data-testid="error-code">{error?.code ?? ""}</p>
      <p data-testid="error-detail">{error?.detail ?? ""}</p>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
