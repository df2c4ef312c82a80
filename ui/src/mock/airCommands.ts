// Account, channel, on-air, audio and title commands of the mock program.
import type { RadioRef } from "../bridge/types";
import { base, channelParts, loggedOut, makeTitle, standaloneSinks } from "./build";
import { fail, sleep, type Command, type MockProgram } from "./program";
import * as sample from "./samples";
import { sinkStateOf, testRules } from "./testRules";
import { stamp } from "./time";

export const airTimings = {
  login: 500,
  loginApplied: 300,
  logoutApplied: 200,
  goOnAir: 400,
  onAir: 900,
  connected: 2200,
  standaloneConnect: 1200,
  channel: 400,
  channelApplied: 1500,
  gain: 250,
  gainApplied: 1600,
  inputApplied: 1200,
};

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

// A title that is only blanks clears it, as in the engine.
const titleText = (value: unknown): string | null => {
  const title = text(value)?.trim() ?? "";
  return title === "" ? null : title;
};

// Standalone: every enabled profile connecting now, then each as the test rules answer its
// stored password.
export function connectStandalone(p: MockProgram): void {
  const sequence = p.newSequence();
  p.update({ role: "on_air", sinks: standaloneSinks(p.profiles, "connecting", Date.now()) });
  p.later(airTimings.standaloneConnect, sequence, () => {
    const since = stamp(Date.now());
    p.update({
      sinks: p.snapshot.sinks.map((sink) => {
        const profile = p.profiles.find((candidate) => candidate.id === sink.profileId);
        if (profile === undefined) return sink;
        const outcome = testRules(profile, p.passwords.get(profile.id) ?? null);
        const state = sinkStateOf(outcome);
        return outcome.ok
          ? { ...sink, state, since }
          : { ...sink, state, since, errorCode: outcome.errorCode, error: outcome.detail, reconnects: 1 };
      }),
    });
  });
}

// After a profile changed: on air every connection starts again, else they show idle.
export function refreshStandalone(p: MockProgram): void {
  if (!p.standalone) return;
  if (p.snapshot.role === "on_air") connectStandalone(p);
  else p.update({ sinks: standaloneSinks(p.profiles, "idle", Date.now()) });
}

function keptSettings(p: MockProgram) {
  return { profiles: p.profiles, loudness: p.snapshot.loudness, gainDb: p.snapshot.gainDb };
}

export function airCommands(p: MockProgram): Record<string, Command> {
  return {
    get_snapshot: () => p.snapshot,

    login: async ({ username, password, radio }) => {
      await sleep(airTimings.login);
      if (password === sample.wrongLoginPassword) fail("invalid_credentials");
      if (password === sample.offlineLoginPassword) {
        fail("backend_unreachable", "connect api.korvale.example:443: timed out");
      }
      if (username === sample.listenerUser) fail("not_radio_admin");
      const codename = text(radio);
      if (codename === null && (username === sample.managerUser || p.params.scenario === "choose_radio")) {
        return { kind: "chooseRadio", radios: sample.radios };
      }
      const chosen: RadioRef = sample.radios.find((r) => r.codename === codename) ?? sample.radios[0]!;
      p.later(airTimings.loginApplied, null, () => p.replace(base(Date.now(), chosen, keptSettings(p))));
      return { kind: "loggedIn", radio: chosen, deviceId: sample.deviceId };
    },

    logout: () => {
      p.later(airTimings.logoutApplied, null, () =>
        p.replace(loggedOut(Date.now(), { ...keptSettings(p), mode: p.snapshot.mode })),
      );
      return null;
    },

    go_on_air: async () => {
      const blocker = p.snapshot.goOnAirBlocker;
      if (blocker !== null) fail(blocker, "mock");
      if (p.standalone) {
        connectStandalone(p);
        return null;
      }
      await sleep(airTimings.goOnAir);
      const sequence = p.newSequence();
      p.update({
        sinks: p.sinksIn("connecting", stamp(Date.now())),
        localStop: false,
        desiredRev: p.snapshot.desiredRev + 1,
      });
      p.later(airTimings.onAir, sequence, () => {
        p.update({ role: "on_air", appliedRev: p.snapshot.desiredRev });
        p.later(airTimings.connected, sequence, () => p.update({ sinks: p.sinksIn("connected", stamp(Date.now())) }));
      });
      return null;
    },

    local_stop: () => {
      p.newSequence();
      if (p.standalone) {
        p.update({ role: "standby", sinks: standaloneSinks(p.profiles, "idle", Date.now()) });
      } else {
        p.update({ role: "standby", localStop: true, transition: null, sinks: p.sinksIn("idle", null) });
      }
      return null;
    },

    set_channel: async ({ slug }) => {
      await sleep(airTimings.channel);
      if (p.snapshot.busy) fail("channel_change_on_air");
      const wanted = text(slug);
      if (wanted === null || !p.snapshot.channels.some((c) => c.slug === wanted)) fail("channel_not_found");
      p.update({ channelPending: wanted });
      p.later(airTimings.channelApplied, null, () => {
        const { manual, nowplayingFile } = p.snapshot.title;
        p.update({ ...channelParts(wanted, "idle", Date.now(), manual, nowplayingFile), channelPending: null });
      });
      return null;
    },

    set_gain_db: async ({ gainDb }) => {
      const gain = Number(gainDb);
      if (p.standalone) {
        p.update({ gainDb: gain });
        return null;
      }
      await sleep(airTimings.gain);
      p.update({ desiredRev: p.snapshot.desiredRev + 1 });
      p.later(airTimings.gainApplied, null, () => p.update({ gainDb: gain, appliedRev: p.snapshot.desiredRev }));
      return null;
    },

    set_loudness: ({ enabled, targetLufs }) => {
      if (typeof targetLufs !== "number" || !(targetLufs >= -24 && targetLufs <= -9)) {
        fail("invalid_input", "loudness target must be between -24 and -9 LUFS");
      }
      p.update({ loudness: { enabled: enabled === true, targetLufs, maxGainDb: 12 } });
      return null;
    },

    set_input_device: ({ device }) => {
      const wanted = text(device);
      const revisions = !p.standalone;
      p.update({
        input: { ...p.snapshot.input, state: "opening", error: null, errorCode: null },
        ...(revisions ? { desiredRev: p.snapshot.desiredRev + 1 } : {}),
      });
      p.later(airTimings.inputApplied, null, () =>
        p.update({
          input: { device: wanted, state: "ok", error: null, errorCode: null },
          ...(revisions ? { appliedRev: p.snapshot.desiredRev } : {}),
        }),
      );
      return null;
    },

    list_input_devices: () => sample.inputs,

    set_manual_title: ({ title }) => {
      const { nowplayingFile, programme } = p.snapshot.title;
      p.update({ title: makeTitle(titleText(title), nowplayingFile, programme) });
      return null;
    },

    set_nowplaying_file: ({ path }) => {
      const { manual, programme } = p.snapshot.title;
      p.update({ title: makeTitle(manual, titleText(path), programme) });
      return null;
    },

    pick_nowplaying_file: () => sample.pickedPath,
  };
}
