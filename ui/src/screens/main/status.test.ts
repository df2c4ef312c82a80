import { describe, expect, it } from "vitest";
import { translator } from "../../i18n";
import type { Snapshot } from "../../bridge/types";
import { displayState, statusHint, statusTitle } from "./status";
import { sink, snapshotOf } from "./testing/fixtures";

const t = translator("en");
const cloud = (changes: Partial<Snapshot>) => snapshotOf(changes);
const alone = (changes: Partial<Snapshot>) => snapshotOf({ mode: "standalone", ...changes });

describe("on-air status", () => {
  it.each<[string, Snapshot, string, string, string]>([
    [
      "assigned but blocked by a missing stream",
      cloud({ role: "on_air", sending: false, notSendingReason: "no_streams" }),
      "blocked",
      "Can't broadcast",
      "Assigned on air, but this computer is not sending audio. This radio has no stream set up for the Dudezodazoz yet. Contact Korvale support.",
    ],
    [
      "cloud on air without any connection",
      cloud({ role: "on_air", sending: false, sinks: [] }),
      "connecting",
      "Trying to connect",
      "On air, but this computer has no connection to Korvale's servers, so it is not sending audio.",
    ],
    [
      "standalone on air without an enabled server",
      alone({ role: "on_air", sending: false, sinks: [] }),
      "connecting",
      "Trying to connect",
      "On air, but no server is enabled, so nothing is being sent. Add or enable a server.",
    ],
    [
      "on air, retrying a sender",
      alone({ role: "on_air", sending: false, sinks: [sink("unreachable")] }),
      "connecting",
      "Trying to connect",
      "On air, but no server has accepted this computer's stream yet, so it is not sending audio. The app keeps retrying; each connection below says why it fails.",
    ],
    [
      "no sending flag, one connected sender counts",
      cloud({ role: "on_air", sending: null as unknown as boolean, sinks: [sink("connected")] }),
      "on_air",
      "On air",
      "Sending Ona Nord to Korvale.",
    ],
    [
      "cloud on air without a radio",
      cloud({ role: "on_air", sending: true, radio: null }),
      "on_air",
      "On air",
      "Sending  to Korvale.",
    ],
    [
      "standalone, two of three usable senders, unsupported not counted",
      alone({
        role: "on_air",
        sending: true,
        sinks: [sink("connected", "a"), sink("connected", "b"), sink("auth_failed"), sink("unsupported")],
      }),
      "on_air",
      "On air",
      "Sending to 2 of 3 servers. The others keep retrying; each one says why below.",
    ],
    [
      "standalone, every usable sender connected",
      alone({
        role: "on_air",
        sending: true,
        sinks: [sink("connected", "a"), sink("connected", "b"), sink("unsupported")],
      }),
      "on_air",
      "On air",
      "Sending to all 2 servers.",
    ],
    [
      "standalone, the one usable sender is named",
      alone({ role: "on_air", sending: true, sinks: [sink("connected", "radio.example:8000"), sink("unsupported")] }),
      "on_air",
      "On air",
      "Sending to radio.example:8000.",
    ],
    [
      "standalone, the one usable sender not connected yet",
      alone({ role: "on_air", sending: true, sinks: [sink("connecting")] }),
      "on_air",
      "On air",
      "Sending to .",
    ],
    [
      "stopped here",
      cloud({ localStop: true }),
      "stopped",
      "Stopped on this computer",
      "Stopped here. It stays stopped, also after a restart, until someone puts it on air again from here or from the Korvale panel.",
    ],
    [
      "cloud standby",
      cloud({}),
      "standby",
      "Standby",
      "Not connected to the servers. Another device or encoder may be on air.",
    ],
    [
      "standalone off air",
      alone({}),
      "standby",
      "Off air",
      "Not streaming. Press Go on air to connect to your servers.",
    ],
  ])("%s", (_name, snapshot, state, title, hint) => {
    const shown = displayState(snapshot);
    expect(shown).toBe(state);
    expect(statusTitle(t, shown, snapshot.mode === "standalone")).toBe(title);
    expect(statusHint(t, snapshot)).toBe(hint);
  });
});
