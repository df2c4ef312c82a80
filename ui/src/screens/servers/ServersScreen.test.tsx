import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerProfile, Snapshot } from "../../bridge";
import { defaultProfile } from "../../standalone";
import { sink, snapshotOf } from "../main/testing/fixtures";
import { cardPage, tearDownCards, type CardPage } from "../testing/cardPage";

const profile = (id: string, changes: Partial<ServerProfile> = {}): ServerProfile => ({
  ...defaultProfile(),
  id,
  name: id,
  host: "radio.example.com",
  mount: "/live",
  ...changes,
});

describe("ServersScreen", () => {
  let page: CardPage;
  beforeEach(async () => {
    page = await cardPage();
  });
  afterEach(() => {
    vi.useRealTimers();
    tearDownCards();
  });

  function draw(changes: Partial<Snapshot>) {
    const { ServersScreen } = page.mods;
    const view = page.mount(<ServersScreen snapshot={snapshotOf({ mode: "standalone", ...changes })} />);
    return (next: Partial<Snapshot>) =>
      view.update(<ServersScreen snapshot={snapshotOf({ mode: "standalone", ...next })} />);
  }
  const rows = () =>
    [...document.querySelectorAll(".profile-row")].map((row) => ({
      first: row.querySelector(".profile-first")!.textContent,
      address: row.querySelector(".profile-address")!.textContent,
      status: row.querySelector(".profile-row > .badge, .profile-off")?.textContent ?? null,
    }));

  it("opens the editor for a new profile without profiles, the list with them, decided once", () => {
    const update = draw({ profiles: [] });
    expect(screen.getByText("Add a server", { selector: ".card-title span" })).toBeTruthy();
    update({ profiles: [profile("a")] });
    expect(screen.getByRole("button", { name: "Save" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(rows().map((row) => row.first)).toEqual(["aIcecast128k"]);
  });

  it("keeps the list when a later snapshot removes every profile", () => {
    const update = draw({ profiles: [profile("a")] });
    update({ profiles: [] });
    expect(screen.getByText("No server yet. Add the Icecast or Shoutcast server you stream to.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
  });

  it("drops a typed password with the editor that held it", () => {
    draw({ profiles: [profile("a")] });
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByLabelText("Password", { exact: true }), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(new XMLSerializer().serializeToString(document.body)).not.toContain("secret");
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByLabelText<HTMLInputElement>("Password", { exact: true }).value).toBe("");
  });

  it("writes each row: kind, bit rate, address line and a status by enabled and sender", () => {
    draw({
      profiles: [
        profile("sc", { kind: "shoutcast2", streamId: 3, port: 8000, bitrate: 320 }),
        profile("ice", { tls: true }),
        profile("idle"),
        profile("off", { enabled: false }),
      ],
      sinks: [
        { ...sink("connected"), profileId: "sc" },
        { ...sink("idle"), profileId: "idle" },
        { ...sink("auth_failed"), profileId: "off" },
      ],
    });
    expect(rows()).toEqual([
      { first: "scShoutcast v2320k", address: "radio.example.com:8000 #3 · Not encrypted", status: "Connected" },
      { first: "iceIcecast128k", address: "radio.example.com:8000/live · Encrypted", status: null },
      { first: "idleIcecast128k", address: "radio.example.com:8000/live · Not encrypted", status: null },
      { first: "offIcecast128k", address: "radio.example.com:8000/live · Not encrypted", status: "Off" },
    ]);
  });

  it("tones a row's status badge by its sender's state", () => {
    const states = ["connected", "connecting", "mount_busy", "auth_failed", "unsupported"] as const;
    draw({
      profiles: states.map((state) => profile(state)),
      sinks: states.map((state) => ({ ...sink(state), profileId: state })),
    });
    const tones = [...document.querySelectorAll(".profile-row > .badge")].map((badge) =>
      [...badge.classList].find((name) => name.startsWith("tone-")),
    );
    expect(tones).toEqual(["tone-success", "tone-info", "tone-warning", "tone-error", "tone-neutral"]);
  });

  it("saves a switched copy with no password, disables every switch meanwhile, and shows a refusal", async () => {
    draw({ profiles: [profile("a"), profile("b")] });
    fireEvent.click(screen.getByRole("switch", { name: "Stream to a" }));
    await page.settle();
    const [call] = page.calls("save_profile");
    expect(call!.args).toEqual({ profile: { ...profile("a"), enabled: false }, password: null });
    expect(screen.getAllByRole("switch").map((s) => (s as HTMLInputElement).disabled)).toEqual([true, true]);
    // The switch shows the snapshot, not the click.
    expect(screen.getByRole<HTMLInputElement>("switch", { name: "Stream to a" }).checked).toBe(true);
    call!.reject(JSON.stringify({ code: "storage", detail: "disk full" }));
    await page.settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not save the settings on this computer: disk full");
    expect(screen.getAllByRole("switch").map((s) => (s as HTMLInputElement).disabled)).toEqual([false, false]);
  });

  // The editor's change, the engine's answer to it, and the snapshot that shows it.
  it.each<[string, () => void, string, string, ServerProfile[]]>([
    [
      "a save",
      () => {
        fireEvent.change(screen.getByLabelText("Name"), { target: { value: "New" } });
        fireEvent.click(screen.getByRole("button", { name: "Save" }));
      },
      "save_profile",
      JSON.stringify(profile("a", { name: "New" })),
      [profile("a", { name: "New" }), profile("b")],
    ],
    [
      "a delete",
      () => {
        fireEvent.click(screen.getByRole("button", { name: "Delete" }));
        fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
      },
      "delete_profile",
      "null",
      [profile("b")],
    ],
  ])(
    "after %s, holds the row's switch and Edit while snapshots still show it as it was",
    async (_name, change, cmd, answer, shown) => {
      const before = [profile("a"), profile("b")];
      const update = draw({ profiles: before });
      fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]!);
      change();
      await page.settle();
      page.calls(cmd)[0]!.resolve(answer);
      await page.settle();
      const rowControls = (name: string) => {
        const row = screen.getByRole("switch", { name: `Stream to ${name}` }).closest("li")!;
        return [row.querySelector("input")!, row.querySelector("button")!].map((control) => control.disabled);
      };
      // Another change of the engine comes first: the row stays held.
      update({ profiles: [profile("a"), profile("b", { bitrate: 64 })] });
      expect(rowControls("a")).toEqual([true, true]);
      expect(rowControls("b")).toEqual([false, false]);
      fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]!);
      expect(screen.queryByRole("button", { name: "Save" })).toBeNull();
      update({ profiles: shown });
      expect(rowControls("b")).toEqual([false, false]);
      if (cmd === "save_profile") expect(rowControls("New")).toEqual([false, false]);
      else expect(screen.queryByRole("switch", { name: "Stream to a" })).toBeNull();
    },
  );

  it("gives a deleted row back after 5 s when no snapshot without it comes", async () => {
    draw({ profiles: [profile("a")] });
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await act(() => vi.advanceTimersByTimeAsync(0));
    page.calls("delete_profile")[0]!.resolve("null");
    await act(() => vi.advanceTimersByTimeAsync(0));
    const edit = () => screen.getByRole<HTMLButtonElement>("button", { name: "Edit" }).disabled;
    expect(edit()).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(4900));
    expect(edit()).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(edit()).toBe(false);
  });

  it("holds a saved profile's switch until a snapshot carries the saved fields, at most 5 s", async () => {
    const old = profile("a", { name: "Old" });
    const update = draw({ profiles: [old, profile("b")] });
    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]!);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "New" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await page.settle();
    const saved = { ...old, name: "New" };
    page.calls("save_profile")[0]!.resolve(JSON.stringify(saved));
    await page.settle();
    const switchOf = (name: string) => screen.getByRole<HTMLInputElement>("switch", { name: `Stream to ${name}` });
    // The list still draws the older snapshot: its switch would write "Old" back.
    expect(switchOf("Old").disabled).toBe(true);
    expect(switchOf("b").disabled).toBe(false);
    update({ profiles: [saved, profile("b")] });
    expect(switchOf("New").disabled).toBe(false);

    // A snapshot that never comes: the switch is given back after 5 s.
    vi.useFakeTimers();
    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    page.calls("save_profile")[1]!.resolve(JSON.stringify({ ...profile("b"), bitrate: 64 }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(switchOf("b").disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(4900));
    expect(switchOf("b").disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(switchOf("b").disabled).toBe(false);
  });
});
