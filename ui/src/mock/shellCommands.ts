// The mock program's shell commands: app information, start at login, releases, usage consent.
import type { AppInfo, ReleaseNotice, UpdateInfo } from "../bridge/types";
import { fail, type Command, type MockProgram } from "./program";
import * as sample from "./samples";

export const coreErrorText = JSON.stringify({ code: "storage", detail: "permission denied: config.json" });

export const sampleUpdate: UpdateInfo = {
  version: "0.2.0",
  currentVersion: "0.1.0",
  notes: "Steadier reconnects after a network change.",
  date: "2026-11-30T09:00:00Z",
};

function releaseNotice(version: string): ReleaseNotice {
  const page = (lang: string) => `https://www.korvale.example/${lang}/download`;
  return { version, currentVersion: "0.3.0", url: { en: page("en"), es: page("es"), ca: page("ca") } };
}

export function shellCommands(p: MockProgram): Record<string, Command> {
  const release = () => (p.params.release !== null ? releaseNotice(p.params.release) : null);
  return {
    get_app_info: (): AppInfo => ({
      version: sample.mockVersion,
      gitSha: "3f9c2ab",
      os: "linux arch",
      dataDir: "/home/studio/.config/com.korvale.broadcaster",
      logDir: "/home/studio/.local/state/com.korvale.broadcaster/logs",
      deviceName: sample.deviceName,
      backendUrl: sample.backendUrl,
      trayAvailable: p.params.tray !== "0",
      crashReports: false,
      coreError: p.params.scenario === "core_error" ? coreErrorText : null,
    }),
    get_autostart: () => p.autostart,
    set_autostart: ({ enabled }) => {
      p.autostart = enabled === true;
      return null;
    },
    set_shell_labels: () => null,
    quit_app: () => null,
    ui_log: () => null,
    check_update: () => (p.params.scenario === "update_available" ? sampleUpdate : null),
    install_update: () => {
      if (p.snapshot.role === "on_air") fail("update_while_on_air", "updates are never installed while on air");
      fail("update_check_failed", "mock");
    },
    get_release_notice: release,
    check_release: release,
    open_release_page: () => fail("open_failed", "mock"),
    usage_stats_status: () => ({ available: true, consent: p.consent }),
    set_usage_stats: ({ consent }) => {
      p.consent = consent === true;
      return null;
    },
  };
}
