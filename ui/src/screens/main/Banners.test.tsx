import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ReleaseNotice, Snapshot } from "../../bridge/types";
import { flush, pageOver, renderIn, snapshotOf, tearDown, type Page, type PageModules } from "./testing/fixtures";

const unreachable = { ...snapshotOf().backend, reachable: false, unreachableSince: null };
const stream = (name: string, format: string, bitrate: number, supported: boolean) => ({
  id: 1,
  name,
  mount: "/m",
  bitrate,
  format,
  supported,
});

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("banners", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  let Banners: typeof import("./Banners").Banners;
  // A fresh page: what the last one stored stays.
  const load = async () => {
    page = await pageOver();
    ({ Banners } = await import("./Banners"));
  };
  beforeEach(load, 30_000);
  afterEach(() => {
    tearDown();
    localStorage.clear();
  });

  const show = (snapshot: Snapshot, notice: ReleaseNotice | null = null) =>
    renderIn(page.mods, <Banners snapshot={snapshot} notice={notice} now={Date.now()} />).container;

  const everyCondition: Partial<Snapshot> = {
    backend: { ...unreachable, revoked: true },
    updateRequired: true,
    streams: [stream("Night", "aac", 64, false), stream("Day", "mp3", 128, true), stream("Hi", "ogg", 192, false)],
    warnings: [
      { code: "secrets_file", detail: "keyring missing" },
      { code: "disk_nearly_full", detail: "Only 200 MB left on <b>/home</b>" },
    ],
  };

  it("shows every cloud banner in order, and outside texts as text", () => {
    const texts = [...show(snapshotOf(everyCondition)).querySelectorAll(".callout")].map((el) => el.textContent);
    expect(texts).toEqual([
      "This device was revokedIt keeps broadcasting until you stop it here. Then log in again to control it from Korvale.",
      "No connection to Korvale since — (—). The broadcast is not affected: this computer keeps doing what it was doing.",
      "Update required: this version cannot go on air. A broadcast already running is not stopped.",
      "These streams of the radio use a format the app does not send yet: Night (AAC 64k), Hi (OGG 192k).",
      "The system keychain is not available: the session data is kept in a file only your user can read.",
      "Only 200 MB left on <b>/home</b>",
    ]);
  });

  it("standalone shows none of the service banners but keeps the warnings", () => {
    const texts = [...show(snapshotOf({ ...everyCondition, mode: "standalone" })).querySelectorAll(".callout")].map(
      (el) => el.textContent,
    );
    expect(texts).toHaveLength(2);
    expect(texts[1]).toBe("Only 200 MB left on <b>/home</b>");
  });

  it.each<[string, Snapshot["input"], string]>([
    [
      "with its device",
      { device: "USB Audio", state: "lost", error: null, errorCode: null },
      "Input lost: no audio is coming from USB Audio. Check the cable or the sound card.",
    ],
    [
      "without a device",
      { device: null, state: "lost", error: null, errorCode: null },
      "Input lost: no audio is coming in. Check the cable or the sound card.",
    ],
    [
      "of an output device, said as the input card says it",
      { device: "loopback:Speakers", state: "lost", error: null, errorCode: null },
      "Input lost: the output device Speakers is gone. Plug it back in or choose another one.",
    ],
  ])("a lost input %s", (_name, input, text) => {
    show(snapshotOf({ input }));
    expect(screen.getByRole("alert").textContent).toBe(text);
  });

  it("names the time and how long ago the service was last reachable", () => {
    const since = new Date(Date.now() - 5 * 60_000).toISOString();
    show(snapshotOf({ backend: { ...unreachable, unreachableSince: since } }));
    expect(screen.getByRole("status").textContent).toMatch(/since \d\d:\d\d \(5 min\S* ago\)/);
  });

  describe("release notice", () => {
    const notice: ReleaseNotice = { version: "0.5.0", currentVersion: "0.4.0", url: { en: "https://k.example/dl" } };

    it("Later hides it and keeps it hidden for that version", async () => {
      const view = show(snapshotOf(), notice);
      expect(view.textContent).toContain("Korvale Dudezodazoz 0.5.0 is available");
      fireEvent.click(screen.getByRole("button", { name: "Later" }));
      expect(view.querySelector(".callout")).toBeNull();
      tearDown();
      await load();
      expect(show(snapshotOf(), notice).querySelector(".callout")).toBeNull();
      tearDown();
      await load();
      expect(show(snapshotOf(), { ...notice, version: "0.6.0" }).textContent).toContain("0.6.0 is available");
    });

    it("a failed open shows the address to copy", async () => {
      page.shell.onCall = (call) => {
        if (call.cmd === "open_release_page") call.reject('{"code":"open_failed","detail":"no browser"}');
      };
      show(snapshotOf(), notice);
      fireEvent.click(screen.getByRole("button", { name: "Download" }));
      await act(flush);
      expect(page.calls("open_release_page")[0]!.args).toEqual({ url: "https://k.example/dl" });
      const address = screen.getByText("https://k.example/dl");
      expect(address.className).toContain("selectable");
      expect(address.parentElement!.textContent).toBe(
        "Could not open the browser. The download page is: https://k.example/dl",
      );
    });

    it("the settings copy has no Later and shows also when put off", async () => {
      const { ReleaseNoticeBanner } = await import("../../common/ReleaseNoticeBanner");
      localStorage.setItem("korvale-broadcaster.release-later", `0.5.0|${Date.now()}`);
      renderIn(page.mods, <ReleaseNoticeBanner notice={notice} allowLater={false} />);
      expect(screen.getByRole("button", { name: "Download" })).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    });
  });
});
