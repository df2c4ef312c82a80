// The starting state of each scenario the page address can ask for.
import type { SinkStatus, Snapshot } from "../bridge/types";
import { base, channelParts, cloudSinks, loggedOut, makeTitle, standalone, standaloneSinks } from "./build";
import type { ConfigState } from "./derive";
import type { MockParams } from "./params";
import * as sample from "./samples";
import { minutes, stamp } from "./time";

export interface StartingState {
  snapshot: Snapshot;
  config: ConfigState;
}

const ready: ConfigState = { awaited: false, failure: null };

function withSinks(sinks: SinkStatus[], change: (sink: SinkStatus, index: number) => Partial<SinkStatus>) {
  return sinks.map((sink, index) => ({ ...sink, ...change(sink, index) }));
}

function onAir(now: number): Snapshot {
  const s = base(now);
  return {
    ...s,
    role: "on_air",
    sinks: withSinks(cloudSinks(s.streams, s.targets, "connected", now), (_sink, i) =>
      i === 3 ? { state: "connecting", reconnects: 3, error: "connection refused", errorCode: "unreachable" } : {},
    ),
    title: makeTitle(null, sample.nowplayingPath, s.title.programme),
  };
}

function unreachable(s: Snapshot, now: number, sinceMinutes: number): Snapshot {
  const lastError = { code: "backend_unreachable", detail: "timeout" };
  return {
    ...s,
    backend: {
      ...s.backend,
      reachable: false,
      lastOk: stamp(now - minutes(sinceMinutes)),
      unreachableSince: stamp(now - minutes(sinceMinutes)),
      lastError,
    },
    lastError,
  };
}

function revoked(s: Snapshot): Snapshot {
  return { ...s, backend: { ...s.backend, revoked: true } };
}

function standaloneOnAir(now: number, failures: Record<string, Partial<SinkStatus>>): Snapshot {
  const profiles = sample.sampleProfiles();
  return standalone(now, profiles, {
    role: "on_air",
    sinks: withSinks(standaloneSinks(profiles, "connected", now), (sink) => failures[sink.profileId!] ?? {}),
  });
}

function cloudScenario(name: string, now: number): StartingState {
  const s = base(now);
  switch (name) {
    case "on_air":
      return { snapshot: onAir(now), config: ready };
    case "on_air_not_sending":
      return {
        snapshot: {
          ...s,
          role: "on_air",
          streams: [],
          targets: [],
          sinks: [],
          configVersion: null,
          lastError: { code: "source_password_unavailable" },
        },
        config: { awaited: true, failure: null },
      };
    case "on_air_no_streams":
      return { snapshot: { ...s, role: "on_air", streams: [], sinks: [] }, config: ready };
    case "blocked_no_streams":
      return { snapshot: { ...s, streams: [], sinks: [] }, config: ready };
    case "stopped_locally":
      return { snapshot: { ...s, localStop: true }, config: ready };
    case "transition_release":
      return {
        snapshot: { ...onAir(now), transition: { id: "tr-81", state: "requested", yourPart: "release" } },
        config: ready,
      };
    case "transition_take":
      return {
        snapshot: {
          ...s,
          transition: { id: "tr-82", state: "released", yourPart: "take" },
          sinks: cloudSinks(s.streams, s.targets, "connecting", now),
        },
        config: ready,
      };
    case "backend_unreachable":
      return { snapshot: unreachable(onAir(now), now, 17), config: ready };
    case "revoked":
      return { snapshot: revoked(onAir(now)), config: ready };
    case "update_required":
      return { snapshot: { ...s, updateRequired: true }, config: ready };
    case "unsupported_streams": {
      const o = onAir(now);
      const streams = [...o.streams, sample.unsupportedStream];
      return {
        snapshot: {
          ...o,
          streams,
          sinks: [...o.sinks, ...cloudSinks([sample.unsupportedStream], o.targets, "idle", now)],
        },
        config: ready,
      };
    }
    case "input_lost":
      return {
        snapshot: {
          ...onAir(now),
          input: {
            device: "USB Audio CODEC",
            state: "lost",
            error: "device unplugged",
            errorCode: "device_unavailable",
          },
        },
        config: ready,
      };
    case "app_not_running":
      return {
        snapshot: {
          ...onAir(now),
          input: {
            device: "app:mixxx",
            state: "lost",
            error: "application not running: mixxx",
            errorCode: "app_not_running",
          },
        },
        config: ready,
      };
    case "loopback":
      return {
        snapshot: {
          ...onAir(now),
          input: { device: "loopback:Built-in Audio Analog Stereo", state: "ok", error: null, errorCode: null },
        },
        config: ready,
      };
    case "warnings":
      return {
        snapshot: {
          ...s,
          warnings: [
            {
              code: "secrets_file",
              detail: "passwords are kept in the data folder: the system keyring did not answer",
            },
            { code: "disk_nearly_full", detail: "the data folder's disk is nearly full" },
          ],
        },
        config: ready,
      };
    case "sink_errors": {
      const o = onAir(now);
      const failures: Partial<SinkStatus>[] = [
        {},
        {
          state: "auth_failed",
          errorCode: "auth_failed",
          error: "the server refused the source password",
          reconnects: 1,
        },
        { state: "mount_busy", errorCode: "mount_busy", error: "another source is on this mount point", reconnects: 2 },
        { state: "error", errorCode: "relay_loop", error: "the server reported a relay loop", reconnects: 4 },
      ];
      return { snapshot: { ...o, sinks: withSinks(o.sinks, (_sink, i) => failures[i] ?? {}) }, config: ready };
    }
    case "last_error":
      return {
        snapshot: { ...s, lastError: { code: "audio", detail: "the input device stopped delivering samples" } },
        config: ready,
      };
    case "blocked_backend_unreachable":
      return { snapshot: unreachable(s, now, 4), config: ready };
    case "blocked_device_revoked":
      return { snapshot: revoked(s), config: ready };
    case "blocked_transition_in_progress":
      return { snapshot: { ...s, transition: { id: "tr-83", state: "requested", yourPart: "other" } }, config: ready };
    case "blocked_broadcaster_not_enabled":
      return { snapshot: s, config: { awaited: false, failure: "broadcaster_not_enabled" } };
    case "blocked_source_password_unavailable":
      return {
        snapshot: { ...s, lastError: { code: "source_password_unavailable" } },
        config: { awaited: true, failure: null },
      };
    case "blocked_no_config":
      return { snapshot: s, config: { awaited: true, failure: null } };
    default:
      return { snapshot: s, config: ready };
  }
}

function scenarioState(name: string, now: number): StartingState {
  switch (name) {
    case "logged_out":
    case "choose_radio":
      return { snapshot: loggedOut(now), config: ready };
    case "first_run":
      return { snapshot: loggedOut(now, { mode: null }), config: ready };
    case "standalone_empty":
      return { snapshot: standalone(now, [], { title: makeTitle(sample.typedTitle, null, null) }), config: ready };
    case "standalone_standby":
      return { snapshot: standalone(now, sample.sampleProfiles()), config: ready };
    case "standalone_on_air":
      return { snapshot: standaloneOnAir(now, {}), config: ready };
    case "standalone_partial":
      return {
        snapshot: standaloneOnAir(now, {
          "p-shout96": {
            state: "auth_failed",
            errorCode: "wrong_password",
            error: "wrong user name or password (HTTP 401 Authentication Required)",
            reconnects: 1,
          },
          "p-mobile64": {
            state: "mount_busy",
            errorCode: "mount_busy",
            error: "mount point /mobile is already in use",
            reconnects: 1,
          },
        }),
        config: ready,
      };
    case "standalone_connecting": {
      const tlsRequired = {
        state: "error" as const,
        errorCode: "tls_required",
        error: "port 8443 expects TLS",
        reconnects: 6,
      };
      return {
        snapshot: standaloneOnAir(now, {
          "p-main128": tlsRequired,
          "p-mobile64": tlsRequired,
          "p-shout96": {
            state: "unreachable",
            errorCode: "refused",
            error: "connect sc.onalliure.example:8200: Connection refused (os error 111)",
            reconnects: 6,
          },
        }),
        config: ready,
      };
    }
    default:
      return cloudScenario(name, now);
  }
}

// The radio's channel parameters apply only to a device logged in to a radio in cloud mode.
function applyChannelParams(start: StartingState, params: MockParams, now: number): StartingState {
  let s = start.snapshot;
  if (!s.loggedIn || s.mode !== "korvale") return start;
  if (params.channels === "1") s = { ...s, channels: s.channels.slice(0, 1) };
  if (params.channel !== null && params.channel !== "main") {
    const state = s.role === "on_air" ? "connected" : "idle";
    const parts = channelParts(params.channel, state, now, s.title.manual, s.title.nowplayingFile);
    s = { ...s, ...parts };
  }
  if (params.switching !== null) s = { ...s, channelPending: params.switching };
  return { ...start, snapshot: s };
}

export function startingState(params: MockParams, now: number): StartingState {
  const start = applyChannelParams(scenarioState(params.scenario, now), params, now);
  if (params.loudness !== "on") return start;
  return { ...start, snapshot: { ...start.snapshot, loudness: { enabled: true, targetLufs: -16, maxGainDb: 12 } } };
}
