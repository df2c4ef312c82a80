// Mode and server profile commands of the mock program.
import type { Mode, ServerProfile } from "../bridge/types";
import { refreshStandalone } from "./airCommands";
import { base, loggedOut, makeTitle, standalone } from "./build";
import { fail, sleep, type Command, type MockProgram } from "./program";
import { testRules } from "./testRules";

export const profileTimings = { save: 300, test: 700 };

function randomId(): string {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  let id = "p-";
  for (let i = 0; i < 8; i++) id += alphabet[Math.floor(Math.random() * alphabet.length)];
  return id;
}

// What the engine refuses of a profile to save or test, as it words it; the rest it tidies.
function refusal(profile: ServerProfile, password: unknown): string | null {
  if (typeof profile?.host !== "string" || profile.host.trim() === "") return "host: a server name or IP address";
  const username = typeof profile.username === "string" ? profile.username.trim() : "";
  if (profile.kind === "icecast" && [...username].length > 100) {
    return "username: at most 100 characters";
  }
  if (typeof password === "string" && new TextEncoder().encode(password).length > 1024) {
    return "password: at most 1024 bytes";
  }
  return null;
}

function switchMode(p: MockProgram, mode: Mode): void {
  const now = Date.now();
  const s = p.snapshot;
  const kept = { profiles: s.profiles, loudness: s.loudness, gainDb: s.gainDb };
  if (mode === "standalone") {
    p.replace(
      standalone(now, s.profiles, {
        ...kept,
        loggedIn: s.loggedIn,
        radio: s.radio,
        deviceId: s.deviceId,
        title: makeTitle(s.title.manual, s.title.nowplayingFile, null),
      }),
    );
  } else {
    p.replace(s.loggedIn && s.radio !== null ? base(now, s.radio, kept) : loggedOut(now, { ...kept, mode: "korvale" }));
  }
  p.setLink({ ...p.link, mode });
}

export function profileCommands(p: MockProgram): Record<string, Command> {
  return {
    set_mode: ({ mode }) => {
      if (mode !== "korvale" && mode !== "standalone") fail("invalid_input", "unknown mode");
      if (mode === p.snapshot.mode) return null;
      if (p.snapshot.busy) fail("on_air");
      p.newSequence();
      switchMode(p, mode);
      return null;
    },

    list_profiles: () => p.profiles,

    save_profile: async ({ profile, password }) => {
      await sleep(profileTimings.save);
      const given = profile as ServerProfile;
      const refused = refusal(given, password);
      if (refused !== null) fail("invalid_input", refused);
      const id = given.id || randomId();
      const name =
        given.name || (given.kind === "icecast" ? `${given.host}${given.mount}` : `${given.host}:${given.port}`);
      const saved: ServerProfile = { ...given, id, name };
      if (typeof password === "string") {
        if (password === "") p.passwords.delete(id);
        else p.passwords.set(id, password);
      }
      const exists = p.profiles.some((candidate) => candidate.id === id);
      const profiles = exists ? p.profiles.map((c) => (c.id === id ? saved : c)) : [...p.profiles, saved];
      p.update({ profiles });
      refreshStandalone(p);
      return saved;
    },

    delete_profile: ({ id }) => {
      if (!p.profiles.some((candidate) => candidate.id === id)) fail("invalid_input", "unknown profile");
      p.passwords.delete(id as string);
      p.update({ profiles: p.profiles.filter((candidate) => candidate.id !== id) });
      refreshStandalone(p);
      return null;
    },

    test_connection: async ({ profile, password }) => {
      const started = Date.now();
      await sleep(profileTimings.test);
      const given = profile as ServerProfile;
      const refused = refusal(given, password);
      if (refused !== null) fail("invalid_input", refused);
      const used = typeof password === "string" ? password : (p.passwords.get(given.id) ?? null);
      return { ...testRules(given, used), elapsedMs: Date.now() - started };
    },
  };
}
