// Building blocks of the simulated snapshot: connections, titles and the base states.
import type {
  ChannelRef,
  RadioRef,
  ServerProfile,
  SinkState,
  SinkStatus,
  Snapshot,
  StreamInfo,
  TargetInfo,
  TitleStatus,
} from "../bridge/types";
import { profileListenUrl } from "../standalone";
import * as sample from "./samples";
import { stamp } from "./time";

export function cloudSinks(streams: StreamInfo[], servers: TargetInfo[], state: SinkState, now: number): SinkStatus[] {
  return streams.flatMap((stream) =>
    servers.map((target) => ({
      streamId: stream.id,
      streamName: stream.name,
      mount: stream.mount,
      bitrate: stream.bitrate,
      target: target.name,
      state: stream.supported ? state : "unsupported",
      errorCode: null,
      error: null,
      since: state === "idle" ? null : stamp(now),
      bytesSent: 0,
      reconnects: 0,
      profileId: null,
      listenUrl: null,
    })),
  );
}

function profileMount(profile: ServerProfile): string {
  if (profile.kind === "icecast") return profile.mount;
  if (profile.kind === "shoutcast2") return `#${profile.streamId ?? 1}`;
  return "";
}

export function standaloneSinks(profiles: ServerProfile[], state: SinkState, now: number): SinkStatus[] {
  return profiles
    .filter((profile) => profile.enabled)
    .map((profile, position) => ({
      streamId: position,
      streamName: profile.name,
      mount: profileMount(profile),
      bitrate: profile.bitrate,
      target: profile.name,
      state,
      errorCode: null,
      error: null,
      since: state === "idle" ? null : stamp(now),
      bytesSent: 0,
      reconnects: 0,
      profileId: profile.id,
      listenUrl: profileListenUrl(profile),
    }));
}

// The first source that gives a title: the manual title, the now-playing file, the programme.
export function makeTitle(manual: string | null, nowplayingFile: string | null, programme: string | null): TitleStatus {
  const fromFile = nowplayingFile !== null ? sample.nowplayingSong : null;
  const [current, source] =
    manual !== null
      ? [manual, "manual" as const]
      : fromFile !== null
        ? [fromFile, "now_playing_file" as const]
        : programme !== null
          ? [programme, "programme" as const]
          : [null, "none" as const];
  return { current, source, manual, nowplayingFile, programme };
}

function emptySnapshot(now: number): Snapshot {
  return {
    appVersion: sample.mockVersion,
    loggedIn: false,
    radio: null,
    deviceId: null,
    deviceName: sample.deviceName,
    backend: {
      url: sample.backendUrl,
      reachable: true,
      lastOk: stamp(now),
      unreachableSince: null,
      lastError: null,
      revoked: false,
    },
    role: "standby",
    localStop: false,
    desiredRev: 0,
    appliedRev: 0,
    gainDb: 0,
    transition: null,
    input: { device: null, state: "none", error: null, errorCode: null },
    sinks: [],
    streams: [],
    targets: [],
    title: makeTitle(null, null, null),
    configVersion: null,
    updateRequired: false,
    lastError: null,
    goOnAirBlocker: null,
    busy: false,
    pinnedInput: null,
    warnings: [],
    devInputs: false,
    loudness: { enabled: false, targetLufs: -16, maxGainDb: 12 },
    mode: "korvale",
    profiles: sample.sampleProfiles(),
    sending: false,
    notSendingReason: null,
    channel: null,
    channels: [],
    channelPending: null,
  };
}

export function loggedOut(now: number, keep?: Partial<Snapshot>): Snapshot {
  return { ...emptySnapshot(now), ...keep };
}

export function channelRef(slug: string): ChannelRef {
  return sample.channels.find((c) => c.slug === slug) ?? { slug, name: "" };
}

// The parts of the snapshot that one channel of the radio decides.
export function channelParts(slug: string, state: SinkState, now: number, manual: string | null, file: string | null) {
  const streams = sample.streamsByChannel[slug] ?? [];
  return {
    channel: channelRef(slug),
    streams,
    targets: sample.targets,
    sinks: cloudSinks(streams, sample.targets, state, now),
    configVersion: `cfg-${slug}`,
    title: makeTitle(manual, file, sample.programmeOf[slug] ?? null),
  };
}

// A logged-in cloud-mode device on standby with the main channel, the input ok, the programme
// title and the leveller off.
export function base(now: number, radio: RadioRef = sample.radios[0]!, keep?: Partial<Snapshot>): Snapshot {
  return {
    ...emptySnapshot(now),
    loggedIn: true,
    radio,
    deviceId: sample.deviceId,
    desiredRev: 12,
    appliedRev: 12,
    input: { device: null, state: "ok", error: null, errorCode: null },
    channels: sample.channels,
    ...channelParts("main", "idle", now, null, null),
    ...keep,
  };
}

export function standalone(now: number, profiles: ServerProfile[], keep?: Partial<Snapshot>): Snapshot {
  return {
    ...emptySnapshot(now),
    mode: "standalone",
    input: { device: null, state: "ok", error: null, errorCode: null },
    profiles,
    sinks: standaloneSinks(profiles, "idle", now),
    ...keep,
  };
}
