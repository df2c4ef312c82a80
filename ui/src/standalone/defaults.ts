import type { ServerKind, ServerProfile } from "../bridge/types";

export function defaultProfile(): ServerProfile {
  return {
    id: "",
    name: "",
    enabled: true,
    kind: "icecast",
    host: "",
    port: 8000,
    tls: false,
    mount: "",
    username: "source",
    streamId: null,
    format: "mp3",
    bitrate: 128,
    public: false,
    stationName: "",
    description: "",
    genre: "",
    url: "",
    listenUrl: null,
  };
}

/** Exactly the bit rates the engine accepts. */
export const profileBitrates: readonly number[] = Object.freeze([
  32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320,
]);

/** Shoutcast v2 is offered before v1. */
export const profileKinds: readonly ServerKind[] = Object.freeze(["icecast", "shoutcast2", "shoutcast1"]);
