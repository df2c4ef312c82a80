// The mock's own short version of the engine's rules for the fields it derives.
import type { Blocker, Snapshot, TransitionStatus } from "../bridge/types";

// What the snapshot cannot show of the simulated configuration.
export interface ConfigState {
  // No usable configuration yet (none fetched, a channel change pending, no source password).
  awaited: boolean;
  // The last configuration request failed with this error.
  failure: "broadcaster_not_enabled" | null;
}

const isMp3 = (format: string) => format.toLowerCase() === "mp3";

function underWay(transition: TransitionStatus | null): boolean {
  return transition !== null && (transition.state === "requested" || transition.state === "released");
}

function mine(transition: TransitionStatus | null): boolean {
  return underWay(transition) && (transition!.yourPart === "release" || transition!.yourPart === "take");
}

// The configuration's reason not to send, or "awaited" while there is no usable one.
function configReason(s: Snapshot, config: ConfigState): Blocker | "awaited" | null {
  if (config.failure !== null) return config.failure;
  if (config.awaited || s.channelPending !== null) {
    return s.lastError?.code === "source_password_unavailable" ? "source_password_unavailable" : "awaited";
  }
  if (s.targets.length === 0 || !s.streams.some((stream) => stream.supported && isMp3(stream.format))) {
    return "no_streams";
  }
  return null;
}

function cloudBlocker(s: Snapshot, config: ConfigState): Blocker | null {
  if (!s.loggedIn) return "not_logged_in";
  if (s.role === "on_air") return "already_on_air";
  if (s.backend.revoked) return "device_revoked";
  if (s.updateRequired) return "update_required";
  if (underWay(s.transition)) return "transition_in_progress";
  if (!s.backend.reachable) return "backend_unreachable";
  const reason = configReason(s, config);
  return reason === "awaited" ? "no_config" : reason;
}

export function derive(s: Snapshot, config: ConfigState): Snapshot {
  const onAir = s.role === "on_air";
  const sending = s.sinks.some((sink) => sink.state === "connected");
  if (s.mode === "standalone") {
    const streamable = s.profiles.some((p) => p.enabled && isMp3(p.format));
    return {
      ...s,
      sending,
      busy: onAir,
      localStop: false,
      goOnAirBlocker: onAir ? "already_on_air" : streamable ? null : "no_profiles",
      notSendingReason: null,
    };
  }
  const reason = onAir && !sending ? configReason(s, config) : null;
  return {
    ...s,
    sending,
    busy: onAir || mine(s.transition),
    goOnAirBlocker: cloudBlocker(s, config),
    notSendingReason: reason === "awaited" ? null : reason,
  };
}
