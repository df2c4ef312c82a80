import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ServerProfile, SinkStatus, StreamInfo } from "../../bridge";
import { I18nProvider } from "../../i18n";
import { defaultProfile } from "../../standalone";
import { ServerConnections } from "./ServerConnections";
import { StreamConnections } from "./StreamConnections";
import { sink } from "./testing/fixtures";

afterEach(cleanup);

const stream = (id: number, name: string): StreamInfo => ({
  id,
  name,
  mount: `/${name}`,
  bitrate: 128,
  format: "mp3",
  supported: true,
});
const target = (name: string) => ({ name, host: `${name}.invalid`, port: 8000, tls: false });
const sender = (streamId: number, to: string, changes: Partial<SinkStatus> = {}): SinkStatus => ({
  ...sink("connected", to),
  streamId,
  mount: `/s${streamId}`,
  ...changes,
});

function matrix(sinks: SinkStatus[], streams = [stream(1, "Main"), stream(2, "Low")], targets = ["A", "B", "C"]) {
  render(
    <I18nProvider>
      <StreamConnections sinks={sinks} streams={streams} targets={targets.map(target)} />
    </I18nProvider>,
  );
  // One row of cells per stream: each cell's badge text and tooltip, and the lines under it.
  return screen
    .getAllByRole("row")
    .slice(1)
    .map((row) =>
      within(row)
        .getAllByRole("cell")
        .map((cell) => {
          const badge = cell.querySelector(".badge")!;
          const lines = [...cell.querySelectorAll("p")].map((p) => p.textContent);
          return { state: badge.textContent, tooltip: badge.getAttribute("title"), lines };
        }),
    );
}

describe("StreamConnections", () => {
  it("pairs senders by stream id and server name only; a pair without one is idle and bare", () => {
    const cells = matrix([
      sender(1, "A"),
      sender(1, "C", { state: "connecting" }),
      sender(2, "B", { state: "error", errorCode: "timeout", error: "timed out", reconnects: 2 }),
      // Neither the stream nor the name matches any column.
      sender(9, "A"),
      sender(2, "a"),
    ]);
    expect(cells.map((row) => row.map((cell) => cell.state))).toEqual([
      ["Connected", "Idle", "Connecting"],
      ["Idle", "Error", "Idle"],
    ]);
    expect(cells[0]![1]).toEqual({ state: "Idle", tooltip: null, lines: [] });
    expect(cells[1]![1]!.lines).toEqual(["2 reconnects", "The server did not answer in time."]);
  });

  it("writes the tooltip's lines, the generic sentence for a busy mount and its own error under it", () => {
    const cells = matrix(
      [
        sender(1, "A", { state: "mount_busy", errorCode: "mount_busy", error: "mount /s1 in use", reconnects: 3 }),
        sender(1, "B", { state: "connected", errorCode: "stopped", error: "left over" }),
        sender(1, "C", { state: "error", errorCode: "relay_loop", error: "the server reported a loop" }),
      ],
      [stream(1, "Main")],
    );
    const [busy, connected, unknown] = cells[0]!;
    expect(busy!.tooltip!.split("\n")).toEqual([
      "/s1 → A",
      "Mount busy",
      "Mount busy: another source is already streaming to it (another encoder, or a device that was not stopped). The app keeps retrying.",
      "3 reconnects",
    ]);
    expect(busy!.lines).toEqual(["3 reconnects", "Another source is already streaming to this mount."]);
    // A connected sender never shows an error line; a code without text falls back to the raw error.
    expect(connected!.lines).toEqual([]);
    expect(unknown!.tooltip!.split("\n")).toEqual(["/s1 → C", "Error", "the server reported a loop"]);
    expect(unknown!.lines).toEqual(["the server reported a loop"]);
  });

  it("says there is no stream yet even when senders and servers exist", () => {
    render(
      <I18nProvider>
        <StreamConnections sinks={[sender(1, "A")]} streams={[]} targets={[target("A")]} />
      </I18nProvider>,
    );
    expect(screen.getByText("No streams yet")).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
  });
});

const profile = (id: string, changes: Partial<ServerProfile> = {}): ServerProfile => ({
  ...defaultProfile(),
  id,
  name: id,
  host: "radio.example.com",
  mount: "/live",
  ...changes,
});

function servers(sinks: SinkStatus[], profiles: ServerProfile[]) {
  render(
    <I18nProvider>
      <ServerConnections sinks={sinks} profiles={profiles} onManage={() => {}} />
    </I18nProvider>,
  );
  return screen.queryAllByRole("listitem").map((item) => ({
    address: item.querySelector(".server-address")?.textContent ?? null,
    diagnosis: item.querySelector(".diagnosis-title")?.textContent ?? null,
    raw: item.querySelector(".diagnosis-raw")?.textContent ?? null,
    line: item.querySelector(":scope > .small-muted.selectable")?.textContent ?? null,
    foot: item.querySelector(".server-foot")?.textContent ?? null,
  }));
}

describe("ServerConnections", () => {
  const at = (id: string, changes: Partial<SinkStatus>) => ({ ...sink("connected", id), profileId: id, ...changes });

  it.each<[string, Partial<SinkStatus>, { diagnosis: string | null; raw: string | null; line: string | null }]>([
    [
      "a failing sender with a diagnosis",
      { state: "auth_failed", errorCode: "wrong_password", error: "HTTP 401" },
      { diagnosis: "Wrong password", raw: "HTTP 401", line: null },
    ],
    [
      "an idle sender with a code",
      { state: "idle", errorCode: "wrong_password", error: "HTTP 401" },
      { diagnosis: null, raw: null, line: null },
    ],
    [
      "a code with a sender text but no diagnosis",
      { state: "error", errorCode: "stopped", error: "stopped by the engine" },
      { diagnosis: null, raw: null, line: "Connection stopped." },
    ],
    [
      "a code without any text",
      { state: "error", errorCode: "relay_loop", error: "relay loop" },
      { diagnosis: null, raw: null, line: "relay loop" },
    ],
    [
      "a connected sender with a left-over error",
      { state: "connected", errorCode: "timeout", error: "timed out" },
      { diagnosis: null, raw: null, line: null },
    ],
  ])("explains %s", (_name, changes, expected) => {
    const [item] = servers([at("p1", changes)], [profile("p1")]);
    expect({ diagnosis: item!.diagnosis, raw: item!.raw, line: item!.line }).toEqual(expected);
  });

  it("gives the kind and address line only to a sender whose profile exists, and its listeners' address", () => {
    const items = servers(
      [
        at("p1", { reconnects: 2, listenUrl: "http://radio.example.com:8000/live" }),
        at("p2", { state: "connecting" }),
        at("gone", {}),
      ],
      [profile("p1"), profile("p2", { kind: "shoutcast2", streamId: 3, port: 8200 })],
    );
    expect(items.map((item) => item.address)).toEqual([
      "Icecast · radio.example.com:8000/live",
      "Shoutcast v2 · radio.example.com:8200 #3",
      null,
    ]);
    expect(items[0]!.foot).toBe("2 reconnectsListeners: http://radio.example.com:8000/live");
    // Shown as text, never as a link.
    expect(document.querySelector("a")).toBeNull();
  });

  it("offers Add a server with no sender, even with disabled profiles saved", () => {
    servers([], [profile("p1", { enabled: false })]);
    expect(screen.getByText("No server yet. Add the Icecast or Shoutcast server you stream to.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add a server" })).toBeTruthy();
  });
});

describe("the state badges", () => {
  const tones: [SinkStatus["state"], string][] = [
    ["connected", "success"],
    ["connecting", "info"],
    ["auth_failed", "error"],
    ["mount_busy", "warning"],
    ["unreachable", "error"],
    ["error", "error"],
    ["idle", "neutral"],
    ["unsupported", "neutral"],
  ];
  const toneOf = (badge: Element) => [...badge.classList].find((name) => name.startsWith("tone-"));

  it("give each connection state its tone in both cards", () => {
    const targets = tones.map(([state]) => state);
    render(
      <I18nProvider>
        <StreamConnections
          sinks={tones.map(([state]) => sender(1, state, { state }))}
          streams={[stream(1, "Main")]}
          targets={targets.map(target)}
        />
        <ServerConnections
          sinks={tones.map(([state]) => ({ ...sink(state), profileId: state }))}
          profiles={[]}
          onManage={() => {}}
        />
      </I18nProvider>,
    );
    const expected = tones.map(([, tone]) => `tone-${tone}`);
    const table = screen.getByRole("table");
    expect(
      within(table)
        .getAllByRole("cell")
        .map((cell) => toneOf(cell.querySelector(".badge")!)),
    ).toEqual(expected);
    const list = [...document.querySelectorAll(".badge")].filter((badge) => !table.contains(badge));
    expect(list.map(toneOf)).toEqual(expected);
  });
});
