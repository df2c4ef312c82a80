import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppInfo, Snapshot } from "../../bridge/types";
import { snapshotOf } from "../main/testing/fixtures";
import { flush, screenPage, tearDownPage, type ScreenPage } from "../firstrun/testing/page";

const load = () => import("./SettingsScreen");
type Mods = Awaited<ReturnType<typeof load>>;

const appInfo: AppInfo = {
  version: "0.4.0",
  gitSha: "abc1234",
  os: "Debian 13",
  dataDir: "/home/me/.local/share/kd",
  logDir: "/home/me/.local/state/kd",
  deviceName: "info-pc",
  backendUrl: "https://info.invalid",
  trayAvailable: true,
  crashReports: true,
  coreError: null,
};

describe("SettingsScreen", { timeout: 30_000 }, () => {
  let page: ScreenPage<Mods>;
  const openServers = vi.fn();
  beforeEach(async () => {
    page = await screenPage(load, { cloud_status: null });
    openServers.mockClear();
  }, 30_000);
  afterEach(tearDownPage);

  const element =
    (snapshot: Snapshot | null, info: AppInfo | null, servers = true) =>
    (mods: Mods) => (
      <mods.SettingsScreen
        snapshot={snapshot}
        info={info}
        themePref="system"
        setThemePref={() => {}}
        onOpenServers={servers ? openServers : undefined}
      />
    );
  const mount = async (snapshot: Snapshot | null, info: AppInfo | null = appInfo) => {
    const view = page.mount(element(snapshot, info));
    await act(flush);
    return async (next: Snapshot | null) => {
      const { I18nProvider } = await import("../../i18n");
      view.rerender(<I18nProvider>{element(next, info)(page.mods)}</I18nProvider>);
      await act(flush);
    };
  };
  const cardOf = (title: string) => screen.getByRole("region", { name: title });
  const row = (label: string) => screen.getByText(label, { selector: ".settings-row-label" }).parentElement!;
  const button = (name: string | RegExp) => screen.getByRole<HTMLButtonElement>("button", { name });
  const startSwitch = () => screen.getByRole<HTMLInputElement>("switch", { name: "Start at login" });

  it("copes with no snapshot and no AppInfo", async () => {
    await mount(null, null);
    expect(
      screen
        .getAllByRole("region")
        .map((card) => card.getAttribute("aria-labelledby") && card.querySelector("h2")!.textContent),
    ).toEqual(["General", "This computer", "Updates", "About", "Account"]);
    expect(row("Device name").textContent).toBe("Device name—");
    expect(row("Korvale server").textContent).toBe("Korvale server—");
    expect(within(cardOf("Updates")).getByText(/^Version/).textContent).toBe("Version ");
    expect(
      [row("Version"), row("Operating system"), row("Error reports")].map((r) => r.lastChild!.textContent),
    ).toEqual(["—", "—", "Off"]);
    expect(
      within(cardOf("Account"))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Quit the app"]);
    expect(screen.getByText("Closing the window keeps the app running in the system tray.")).toBeTruthy();
    expect(startSwitch().disabled).toBe(true);
  });

  it.each<[string, Partial<Snapshot>, string, string | null, boolean]>([
    ["cloud mode", { mode: "korvale" }, "Korvale radio", "Use my own servers", false],
    [
      "standalone mode",
      { mode: "standalone", profiles: [{} as never, {} as never] },
      "My own servers",
      "Use a Korvale radio",
      true,
    ],
    ["no mode yet", { mode: null }, "Not chosen yet", null, false],
  ])("the mode card in %s", async (_name, changes, shown, switchLabel, servers) => {
    await mount(snapshotOf(changes));
    const card = cardOf("Mode");
    expect(row("Mode").lastChild!.textContent).toBe(shown);
    expect(within(card).queryByText("2 saved") !== null).toBe(servers);
    expect(within(card).queryByRole("button", { name: "Manage servers" }) !== null).toBe(servers);
    const buttons = within(card)
      .queryAllByRole("button")
      .map((b) => b.textContent);
    expect(buttons.filter((b) => b !== "Manage servers")).toEqual(switchLabel ? [switchLabel] : []);
    if (servers) {
      fireEvent.click(button("Manage servers"));
      expect(openServers).toHaveBeenCalledOnce();
    }
  });

  it("hides an open confirmation while busy and shows it again after", async () => {
    const update = await mount(snapshotOf({ mode: "korvale" }));
    fireEvent.click(button("Use my own servers"));
    expect(screen.getByRole("alertdialog", { name: "Stream to your own servers?" })).toBeTruthy();
    await update(snapshotOf({ mode: "korvale", busy: true }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(button("Use my own servers").disabled).toBe(true);
    expect(button("Log out").disabled).toBe(true);
    expect(screen.getByText("Stop broadcasting before changing the mode.")).toBeTruthy();
    await update(snapshotOf({ mode: "korvale" }));
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Use my own servers" }));
    await act(flush);
    expect(page.calls("set_mode")[0]!.args).toEqual({ mode: "standalone" });
    await page.fail("set_mode", "on_air");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Stop broadcasting, or wait for the handover to finish, first.");
  });

  it("puts start at login back when the shell refuses", async () => {
    await mount(snapshotOf());
    await page.answer("get_autostart", false);
    fireEvent.click(startSwitch());
    await act(flush);
    expect(startSwitch().checked).toBe(true);
    expect(page.calls("set_autostart")[0]!.args).toEqual({ enabled: true });
    await page.fail("set_autostart", "autostart_failed");
    expect(startSwitch().checked).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe("Could not change the start at login setting.");
  });

  it("turns usage on from a null consent and puts it back on failure", async () => {
    await mount(snapshotOf());
    await page.answer("usage_stats_status", { available: true, consent: null });
    const usage = () => screen.getByRole<HTMLInputElement>("switch", { name: "Share usage statistics" });
    expect(usage().checked).toBe(false);
    fireEvent.click(usage());
    await act(flush);
    expect(usage().checked).toBe(true);
    expect(page.calls("set_usage_stats")[0]!.args).toEqual({ consent: true });
    await page.fail("set_usage_stats", "usage_stats_failed", "disk full");
    expect(usage().checked).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe("Could not save the usage statistics setting: disk full");
  });

  it("leaves the usage row out when the status is unavailable or unknown", async () => {
    await mount(snapshotOf());
    await page.answer("usage_stats_status", { available: false, consent: true });
    expect(screen.queryByRole("switch", { name: "Share usage statistics" })).toBeNull();
  });

  it.each([
    ["none", null, "You have the latest version.", false],
    [
      "a notice",
      { version: "0.5.0", currentVersion: "0.4.0", url: { en: "https://dl.invalid/en" } },
      "Version 0.4.0",
      true,
    ],
  ])("check for updates with %s", async (_name, answer, line, notice) => {
    await mount(snapshotOf());
    fireEvent.click(button("Check for updates"));
    await act(flush);
    expect(button("Checking…").disabled).toBe(true);
    await page.answer("check_release", answer);
    const card = cardOf("Updates");
    expect(within(card).getByText(line)).toBeTruthy();
    expect(within(card).queryByText(/0\.5\.0/) !== null).toBe(notice);
    expect(within(card).queryByRole("button", { name: "Later" })).toBeNull();
  });

  it("in standalone mode still logged in to a radio shows the radio, the kept login and Log out", async () => {
    await mount(snapshotOf({ mode: "standalone", deviceName: "" }));
    expect(row("Device name").lastChild!.textContent).toBe("info-pc");
    expect(row("Radio").lastChild!.textContent).toBe("Ona Nord");
    expect(screen.getByText("Logged in to Ona Nord, not used in this mode.")).toBeTruthy();
    expect(row("Korvale server").lastChild!.textContent).toBe("https://info.invalid");
    fireEvent.click(button("Log out"));
    const dialog = screen.getByRole("alertdialog", { name: "Log out of Korvale?" });
    expect(dialog.textContent).toContain("This computer stops being a device of Ona Nord.");
  });

  it("names the version with its commit and the folders", async () => {
    await mount(snapshotOf());
    expect(row("Version").lastChild!.textContent).toBe("0.4.0 (abc1234)");
    expect(screen.getByText("/home/me/.local/share/kd").className).toContain("selectable");
  });
});
