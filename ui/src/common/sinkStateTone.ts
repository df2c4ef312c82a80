import type { Tone } from "../blocks";
import type { SinkState } from "../bridge";

const tones: Record<SinkState, Tone> = {
  connected: "success",
  connecting: "info",
  auth_failed: "error",
  mount_busy: "warning",
  unreachable: "error",
  error: "error",
  idle: "neutral",
  unsupported: "neutral",
};

export function sinkStateTone(state: SinkState): Tone {
  return tones[state] ?? "neutral";
}
