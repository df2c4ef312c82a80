import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppInfo, Snapshot } from "../bridge/types";
import {
  flush,
  pageOver,
  snapshotOf,
  tearDown,
  type Answers,
  type Page,
  type PageModules,
} from "../screens/main/testing/fixtures";

const info = (coreError: string | null): AppInfo => ({
  version: "0.4.0",
  gitSha: "abc",
  os: "linux",
  dataDir: "/data",
  logDir: "/home/me/.local/state/logs",
  deviceName: "pc",
  backendUrl: "",
  trayAvailable: true,
  crashReports: false,
  coreError,
});

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("App", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  let switchTo: (lang: "ca" | "es" | "en") => void = () => {};

  async function start(answers: Answers, search = "") {
    window.history.replaceState(null, "", `/${search}`);
    page = await pageOver({ set_shell_labels: null, get_release_notice: null, ...answers });
    const { App, I18nProvider, useI18n } = page.mods;
    function LanguageHandle() {
      switchTo = useI18n().setLang;
      return null;
    }
    render(
      <I18nProvider>
        <LanguageHandle />
        <App />
      </I18nProvider>,
    );
    await act(flush);
  }
  const view = () => document.querySelector(".app")!.getAttribute("data-view");
  const emit = async (name: string, payload: unknown) => {
    act(() => page.shell.emit(name, payload));
    await act(flush);
  };

  beforeEach(() => localStorage.clear());
  afterEach(() => {
    tearDown();
    window.history.replaceState(null, "", "/");
  });

  it("sends the 22 shell labels once at start and again on a language change", async () => {
    await start({ get_snapshot: snapshotOf(), usage_stats_status: { available: false, consent: null } });
    const labels = page.calls("set_shell_labels");
    expect(labels).toHaveLength(1);
    const first = labels[0]!.args.labels as Record<string, string>;
    expect(Object.keys(first)).toHaveLength(22);
    expect(first).toMatchObject({
      goOnAir: "Go on air",
      tooltipConnecting: "Trying to connect",
      allFiles: "All files",
      tryAgain: "Try again",
    });
    act(() => switchTo("es"));
    await act(flush);
    expect(page.calls("set_shell_labels")).toHaveLength(2);
    const spanish = page.calls("set_shell_labels")[1]!.args.labels as Record<string, string>;
    expect(spanish.cancel).not.toBe("Cancel");
    expect(spanish.tryAgain).toBe("Reintentar");
  });

  it("waits for an engine still starting, then shows the right screen", async () => {
    page = undefined as never;
    await start({ usage_stats_status: { available: false, consent: null } });
    page.calls("get_snapshot")[0]!.reject('{"code":"core_unavailable","detail":null}');
    await act(flush);
    expect(view()).toBe("loading");
    expect(screen.getByRole("status").textContent).toBe("Loading…");
    await emit("snapshot", snapshotOf({ loggedIn: false }));
    expect(view()).toBe("login");
  });

  it.each<[string, string, string | null]>([
    ["an engine error", '{"code":"audio","detail":"no sound server"}', "Audio error: no sound server"],
    ["the engine unavailable itself", '{"code":"core_unavailable","detail":null}', null],
  ])("shows the engine failure for %s whatever arrives", async (_name, coreError, own) => {
    await start({
      get_app_info: info(coreError),
      get_snapshot: snapshotOf(),
      usage_stats_status: { available: true, consent: null },
    });
    expect(view()).toBe("engineFailure");
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("The audio engine did not start");
    expect(screen.getByText("/home/me/.local/state/logs").className).toContain("selectable");
    const adviceText = "Restart the app; if it keeps failing, send the log file to Korvale support.";
    expect(alert.textContent.split(adviceText).length - 1).toBe(1);
    if (own !== null) expect(alert.textContent).toContain(own);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(view()).toBe("settings");
  });

  it("asks for the usage status at start and on every screen change", async () => {
    await start({ get_snapshot: snapshotOf(), usage_stats_status: { available: true, consent: null } });
    expect(view()).toBe("consent");
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await act(flush);
    // Three from the frame, one from the settings screen's own switch.
    expect(page.calls("usage_stats_status")).toHaveLength(4);
  });

  it("holds the consent screen back while on air and shows it after the stop", async () => {
    await start({
      get_snapshot: snapshotOf({ role: "on_air", sending: true }),
      usage_stats_status: { available: true, consent: null },
    });
    expect(view()).toBe("main");
    await emit("snapshot", snapshotOf({ role: "standby" }));
    expect(view()).toBe("consent");
  });

  it("a stop request on the settings screen brings the main screen with the dialog", async () => {
    await start(
      {
        get_snapshot: snapshotOf({ role: "on_air", sending: true }),
        usage_stats_status: { available: false, consent: null },
      },
      "?screen=settings",
    );
    expect(view()).toBe("settings");
    await emit("request-stop", null);
    expect(view()).toBe("main");
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it("a shell error on the settings screen brings the main screen with the toast", async () => {
    await start(
      { get_snapshot: snapshotOf(), usage_stats_status: { available: false, consent: null } },
      "?screen=settings",
    );
    await emit("shell-error", '{"code":"other","detail":"tray menu failed"}');
    expect(view()).toBe("main");
    expect(screen.getByRole("alert").textContent).toContain("Something went wrong: tray menu failed");
  });

  it("a shell error before the first snapshot shows as the engine failure", async () => {
    await start({ usage_stats_status: { available: false, consent: null } });
    await emit("shell-error", '{"code":"other","detail":"no window"}');
    expect(view()).toBe("engineFailure");
  });

  it("the servers address waits under the servers header, then shows the servers screen", async () => {
    await start({ usage_stats_status: { available: false, consent: null } }, "?screen=servers");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Servers");
    expect(view()).toBe("loading");
    await emit("snapshot", snapshotOf({ mode: "standalone" }));
    expect(view()).toBe("servers");
    expect(document.querySelector(".servers-screen")).not.toBeNull();
  });

  it.each<[string, Partial<Snapshot>, string | null]>([
    ["the radio's name in cloud mode", {}, "Ona Nord"],
    ["the own-servers line in standalone", { mode: "standalone" }, "My own servers"],
    ["nothing without a radio", { radio: null }, null],
  ])("the header shows %s", async (_name, change, subtitle) => {
    await start({ get_snapshot: snapshotOf(change), usage_stats_status: { available: false, consent: null } });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Korvale Dudezodazoz");
    expect(document.querySelector(".app-subtitle")?.textContent ?? null).toBe(subtitle);
    expect(document.querySelector(".mock-badge")).toBeNull();
  });
});
