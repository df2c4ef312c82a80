import { invokeCommand } from "./bridge";
import { log } from "./log";
import type {
  AppInfo,
  CloudStatus,
  ConnectionTest,
  InputDeviceInfo,
  LoginOutcome,
  Mode,
  ReleaseNotice,
  ServerProfile,
  ShellLabels,
  Snapshot,
  UpdateInfo,
  UsageStatus,
} from "./types";

// One member per window command, each sending exactly the program's argument keys.
export const commandApi = {
  getSnapshot: () => invokeCommand<Snapshot>("get_snapshot"),
  login: (username: string, password: string, radio?: string | null) =>
    invokeCommand<LoginOutcome>("login", { username, password, radio: radio ?? null }),
  logout: () => invokeCommand<null>("logout"),
  goOnAir: () => invokeCommand<null>("go_on_air"),
  localStop: () => invokeCommand<null>("local_stop"),
  setGainDb: (gainDb: number) => invokeCommand<null>("set_gain_db", { gainDb }),
  setLoudness: (enabled: boolean, targetLufs: number) => invokeCommand<null>("set_loudness", { enabled, targetLufs }),
  setInputDevice: (device: string | null) => invokeCommand<null>("set_input_device", { device }),
  setChannel: (slug: string) => invokeCommand<null>("set_channel", { slug }),
  listInputDevices: (refresh?: boolean) =>
    invokeCommand<InputDeviceInfo[]>("list_input_devices", { refresh: refresh ?? false }),
  setManualTitle: (title: string | null) => invokeCommand<null>("set_manual_title", { title }),
  setNowplayingFile: (path: string | null) => invokeCommand<null>("set_nowplaying_file", { path }),
  pickNowplayingFile: () => invokeCommand<string | null>("pick_nowplaying_file"),
  getAutostart: () => invokeCommand<boolean>("get_autostart"),
  setAutostart: (enabled: boolean) => invokeCommand<null>("set_autostart", { enabled }),
  getAppInfo: () => invokeCommand<AppInfo>("get_app_info"),
  setShellLabels: (labels: ShellLabels) => invokeCommand<null>("set_shell_labels", { labels }),
  quitApp: () => invokeCommand<null>("quit_app"),
  checkUpdate: () => invokeCommand<UpdateInfo | null>("check_update"),
  installUpdate: () => invokeCommand<null>("install_update"),
  getReleaseNotice: () => invokeCommand<ReleaseNotice | null>("get_release_notice"),
  checkRelease: () => invokeCommand<ReleaseNotice | null>("check_release"),
  openReleasePage: (url: string) => invokeCommand<null>("open_release_page", { url }),
  usageStatsStatus: () => invokeCommand<UsageStatus>("usage_stats_status"),
  setUsageStats: (consent: boolean) => invokeCommand<null>("set_usage_stats", { consent }),
  log,
  cloudStatus: () => invokeCommand<CloudStatus>("cloud_status"),
  cloudLinkStart: () => invokeCommand<CloudStatus>("cloud_link_start"),
  cloudLinkCancel: () => invokeCommand<CloudStatus>("cloud_link_cancel"),
  cloudUnlink: () => invokeCommand<CloudStatus>("cloud_unlink"),
  setMode: (mode: Mode) => invokeCommand<null>("set_mode", { mode }),
  listProfiles: () => invokeCommand<ServerProfile[]>("list_profiles"),
  saveProfile: (profile: ServerProfile, password?: string | null) =>
    invokeCommand<ServerProfile>("save_profile", { profile, password: password ?? null }),
  deleteProfile: (id: string) => invokeCommand<null>("delete_profile", { id }),
  testConnection: (profile: ServerProfile, password?: string | null) =>
    invokeCommand<ConnectionTest>("test_connection", { profile, password: password ?? null }),
};
