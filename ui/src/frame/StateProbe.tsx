import { outsideShell, type SnapshotState } from "../bridge";

const bridgeKind = outsideShell ? (__KORVALE_MOCK__ ? "mock" : "outside") : "shell";

// Never shown: which bridge the page took and what the engine said, as plain values for the
// end-to-end tests of the transport, which check the bridge and not the screens.
export function StateProbe({ state }: { state: SnapshotState }) {
  return (
    <div hidden>
      <span data-testid="bridge">{bridgeKind}</span>
      <span data-testid="role">{state.snapshot?.role ?? ""}</span>
      <span data-testid="error-code">{state.error?.code ?? ""}</span>
      <span data-testid="error-detail">{state.error?.detail ?? ""}</span>
    </div>
  );
}
