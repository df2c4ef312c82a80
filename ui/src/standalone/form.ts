import type { CommandError, ServerProfile } from "../bridge/types";

// The user name and the password are checked only by the engine (see refusedFields).
export type ProfileField = "host" | "port" | "mount" | "listenUrl" | "username" | "password";

export type ProfileFieldError =
  | "standalone.editor.required"
  | "standalone.editor.badHost"
  | "standalone.editor.badPort"
  | "standalone.editor.badListenUrl"
  | "standalone.editor.tooLongUsername"
  | "standalone.editor.tooLongPassword";

export type ProfileFieldErrors = Partial<Record<ProfileField, ProfileFieldError>>;

/** The editor's values tidied before they are checked and sent. */
export function normalizeProfileForm(profile: ServerProfile): ServerProfile {
  const mount = profile.mount.trim();
  const listenUrl = profile.listenUrl?.trim() ?? "";
  return {
    ...profile,
    host: profile.host.trim(),
    name: profile.name.trim(),
    mount: profile.kind === "icecast" && mount !== "" && !mount.startsWith("/") ? `/${mount}` : mount,
    username: profile.username.trim() || "source",
    streamId:
      profile.kind === "shoutcast2"
        ? profile.streamId !== null && profile.streamId > 0
          ? profile.streamId
          : 1
        : profile.streamId,
    listenUrl: listenUrl === "" ? null : listenUrl,
  };
}

function hostError(host: string): ProfileFieldError | undefined {
  if (host.trim() === "") return "standalone.editor.required";
  // One colon is a port typed into the host; an IPv6 address has several.
  const colons = host.split(":").length - 1;
  if (/[\s/@?#\\]/.test(host) || (colons === 1 && !host.startsWith("["))) {
    return "standalone.editor.badHost";
  }
  return undefined;
}

function portError(profile: ServerProfile): ProfileFieldError | undefined {
  // A Shoutcast source connects to the port after the one typed.
  const highest = profile.kind === "icecast" ? 65535 : 65534;
  const { port } = profile;
  return Number.isInteger(port) && port >= 1 && port <= highest ? undefined : "standalone.editor.badPort";
}

function mountError(profile: ServerProfile): ProfileFieldError | undefined {
  if (profile.kind !== "icecast") return undefined;
  const mount = profile.mount.trim();
  return (mount.startsWith("/") ? mount.slice(1) : mount) === "" ? "standalone.editor.required" : undefined;
}

function listenUrlError(listenUrl: string | null): ProfileFieldError | undefined {
  const value = listenUrl?.trim() ?? "";
  if (value === "") return undefined;
  const scheme = /^https?:\/\//i.exec(value);
  const authority = scheme ? (value.slice(scheme[0].length).split(/[/?#]/)[0] ?? "") : "";
  const valid = scheme !== null && authority !== "" && !authority.includes("@") && !/\s/.test(value);
  return valid ? undefined : "standalone.editor.badListenUrl";
}

/** The fields at fault in a tidied profile, each with the text key of its message. */
export function profileFieldErrors(profile: ServerProfile): ProfileFieldErrors {
  const errors: ProfileFieldErrors = {};
  const found: [ProfileField, ProfileFieldError | undefined][] = [
    ["host", hostError(profile.host)],
    ["port", portError(profile)],
    ["mount", mountError(profile)],
    ["listenUrl", listenUrlError(profile.listenUrl)],
  ];
  for (const [field, error] of found) if (error !== undefined) errors[field] = error;
  return errors;
}

// The engine's refusals of a profile read "field: what is wrong"; those with a message of the
// page's own are shown under their field as well.
const engineRefusals: Record<string, [ProfileField, ProfileFieldError]> = {
  "username: at most 100 characters": ["username", "standalone.editor.tooLongUsername"],
  "password: at most 1024 bytes": ["password", "standalone.editor.tooLongPassword"],
};

/** The field at fault in an engine's refusal of a saved or tested profile, when the page knows it. */
export function refusedFields(error: CommandError): ProfileFieldErrors {
  if (error.code !== "invalid_input" || error.detail === null) return {};
  const known = Object.hasOwn(engineRefusals, error.detail) ? engineRefusals[error.detail] : undefined;
  return known === undefined ? {} : { [known[0]]: known[1] };
}
