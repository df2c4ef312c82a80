import type { ServerProfile } from "../bridge/types";

function shoutcast2Stream(profile: ServerProfile): number {
  return profile.streamId !== null && profile.streamId > 0 ? profile.streamId : 1;
}

// Hosts are stored without brackets; a form may still hold a bracketed one until it is saved.
function urlHost(host: string): string {
  if (!host.includes(":") || (host.startsWith("[") && host.endsWith("]"))) return host;
  return `[${host}]`;
}

/** Where listeners hear the profile: the typed address, else one made from the server fields. */
export function profileListenUrl(profile: ServerProfile): string | null {
  const typed = profile.listenUrl?.trim();
  if (typed) return typed;
  if (profile.host.trim() === "" || !profile.port) return null;
  let path: string;
  switch (profile.kind) {
    case "icecast":
      path = profile.mount;
      break;
    case "shoutcast1":
      path = "/;";
      break;
    case "shoutcast2":
      path = `/stream/${shoutcast2Stream(profile)}/`;
      break;
  }
  return `${profile.tls ? "https" : "http"}://${urlHost(profile.host)}:${profile.port}${path}`;
}

/** The short label of a profile's server, as typed. */
export function profileAddress(profile: ServerProfile): string {
  const server = `${profile.host}:${profile.port}`;
  switch (profile.kind) {
    case "icecast":
      return server + profile.mount;
    case "shoutcast2":
      return `${server} #${profile.streamId ?? 1}`;
    case "shoutcast1":
      return server;
  }
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const STREAMING_SCHEME = /^(icecast|shoutcast):\/\//i;
const SHOUTCAST2_PATH = /^\/stream\/(\d+)\/?$/;
const NAME_AND_PORT = /^([^\s/:]+):(\d{1,5})$/;

function decodePath(path: string): string | null {
  try {
    return decodeURIComponent(path);
  } catch {
    return null;
  }
}

function fromUrl(text: string, profile: ServerProfile): ServerProfile | null {
  let url: URL;
  try {
    url = new URL(text.replace(STREAMING_SCHEME, "http://"));
  } catch {
    return null;
  }
  const path = decodePath(url.pathname);
  if (path === null) return null;
  const tls = url.protocol === "https:";
  const result: ServerProfile = {
    ...profile,
    host: url.hostname.replace(/^\[(.*)\]$/, "$1"),
    port: url.port !== "" ? Number(url.port) : tls ? 443 : 80,
    tls,
  };
  const stream = SHOUTCAST2_PATH.exec(path);
  if (stream) return { ...result, kind: "shoutcast2", streamId: Number(stream[1]) };
  if (path !== "" && path !== "/" && path !== "/;") return { ...result, mount: path };
  return result;
}

/** Fills host, port and the rest from a pasted stream address or a "name:port". */
export function parseStreamAddress(text: string, profile: ServerProfile): ServerProfile | null {
  const trimmed = text.trim();
  if (SCHEME.test(trimmed)) return fromUrl(trimmed, profile);
  const nameAndPort = NAME_AND_PORT.exec(trimmed);
  if (nameAndPort) return { ...profile, host: nameAndPort[1] ?? "", port: Number(nameAndPort[2]) };
  return null;
}
