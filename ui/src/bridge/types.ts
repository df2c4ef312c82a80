// The records the page reads from the program, in the JSON form the program writes: camelCase
// keys, every key present, null for an absent value, snake_case enum texts.

export type Mode = "korvale" | "standalone";

export type Role = "on_air" | "standby";

export type Blocker =
  | "not_logged_in"
  | "update_required"
  | "backend_unreachable"
  | "transition_in_progress"
  | "device_revoked"
  | "broadcaster_not_enabled"
  | "source_password_unavailable"
  | "no_config"
  | "no_streams"
  | "already_on_air"
  | "maintenance"
  | "no_profiles";

// The engine's error as JSON: plain codes have no "detail" key at all.
export interface CoreError {
  code: string;
  detail?: string;
}

// Every failed command and every "shell-error" as the page sees it.
export interface CommandError {
  code: string;
  detail: string | null;
}

export interface RadioRef {
  codename: string;
  name: string;
}

export interface ChannelRef {
  slug: string;
  name: string;
}

export interface BackendStatus {
  url: string;
  reachable: boolean;
  lastOk: string | null;
  unreachableSince: string | null;
  lastError: CoreError | null;
  revoked: boolean;
}

export type TransitionState = "requested" | "released" | "completed" | "failed" | "cancelled" | "unknown";

export type TransitionPart = "release" | "take" | "other";

export interface TransitionStatus {
  id: string;
  state: TransitionState;
  yourPart: TransitionPart | null;
}

export type InputState = "ok" | "lost" | "opening" | "none";

export type InputErrorCode = "app_not_running" | "capture_permission_denied" | "device_unavailable";

export interface InputStatus {
  device: string | null;
  state: InputState;
  error: string | null;
  errorCode: InputErrorCode | null;
}

export type SinkState =
  "connected" | "connecting" | "auth_failed" | "mount_busy" | "unreachable" | "error" | "idle" | "unsupported";

export interface SinkStatus {
  streamId: number;
  streamName: string;
  mount: string;
  bitrate: number;
  target: string;
  state: SinkState;
  // Any failure or diagnosis code; the page has texts for the known ones only.
  errorCode: string | null;
  error: string | null;
  since: string | null;
  bytesSent: number;
  reconnects: number;
  profileId: string | null;
  listenUrl: string | null;
}

export interface StreamInfo {
  id: number;
  name: string;
  mount: string;
  bitrate: number;
  format: string;
  supported: boolean;
}

export interface TargetInfo {
  name: string;
  host: string;
  port: number;
  tls: boolean;
}

export type TitleSource = "manual" | "now_playing_file" | "programme" | "none";

export interface TitleStatus {
  current: string | null;
  source: TitleSource;
  manual: string | null;
  nowplayingFile: string | null;
  programme: string | null;
}

// The code is kept open: a newer engine may send one this page has no text for.
export interface Warning {
  code: string;
  detail: string;
}

export interface LoudnessStatus {
  enabled: boolean;
  targetLufs: number;
  maxGainDb: number;
}

export type ServerKind = "icecast" | "shoutcast1" | "shoutcast2";

// Never holds a password.
export interface ServerProfile {
  id: string;
  name: string;
  enabled: boolean;
  kind: ServerKind;
  host: string;
  port: number;
  tls: boolean;
  mount: string;
  username: string;
  streamId: number | null;
  format: string;
  bitrate: number;
  public: boolean;
  stationName: string;
  description: string;
  genre: string;
  url: string;
  listenUrl: string | null;
}

export interface Snapshot {
  appVersion: string;
  loggedIn: boolean;
  radio: RadioRef | null;
  deviceId: string | null;
  deviceName: string;
  backend: BackendStatus;
  role: Role;
  localStop: boolean;
  desiredRev: number;
  appliedRev: number;
  gainDb: number;
  transition: TransitionStatus | null;
  input: InputStatus;
  sinks: SinkStatus[];
  streams: StreamInfo[];
  targets: TargetInfo[];
  title: TitleStatus;
  configVersion: string | null;
  updateRequired: boolean;
  lastError: CoreError | null;
  goOnAirBlocker: Blocker | null;
  busy: boolean;
  pinnedInput: string | null;
  warnings: Warning[];
  devInputs: boolean;
  loudness: LoudnessStatus;
  mode: Mode | null;
  profiles: ServerProfile[];
  sending: boolean;
  notSendingReason: Blocker | null;
  channel: ChannelRef | null;
  channels: ChannelRef[];
  channelPending: string | null;
}

// One meter frame; [left, right] in dBFS. A value the engine could not make finite is null.
export interface Levels {
  rmsDb: [number | null, number | null];
  peakDb: [number | null, number | null];
  gainReductionDb: number | null;
  loudnessLufs: number | null;
  agcGainDb: number | null;
}

export type InputDeviceKind = "input" | "loopback" | "application";

export interface InputDeviceInfo {
  name: string;
  isDefault: boolean;
  sampleRate: number | null;
  channels: number | null;
  kind: InputDeviceKind;
}

export type LoginOutcome =
  { kind: "loggedIn"; radio: RadioRef; deviceId: string } | { kind: "chooseRadio"; radios: RadioRef[] };

export interface ConnectionTest {
  ok: boolean;
  errorCode: string | null;
  detail: string | null;
  server: string | null;
  elapsedMs: number;
}

export type LinkState = "unlinked" | "linking" | "linked" | "revoked";

// The link's error: "detail" only for "backend_unreachable", "backend" and "storage".
export interface CloudError {
  code: string;
  detail?: string;
}

export interface CloudStatus {
  state: LinkState;
  userCode: string | null;
  verificationUrl: string | null;
  verificationUrlComplete: string | null;
  expiresAt: string | null;
  email: string | null;
  lastOk: string | null;
  lastError: CloudError | null;
  mode: "standalone" | "korvale" | null;
}

export interface AppInfo {
  version: string;
  gitSha: string;
  os: string;
  dataDir: string;
  logDir: string;
  deviceName: string;
  backendUrl: string;
  trayAvailable: boolean;
  crashReports: boolean;
  // A command error text when the engine failed to start.
  coreError: string | null;
}

export interface ShellLabels {
  show: string;
  goOnAir: string;
  stop: string;
  quit: string;
  tooltipOnAir: string;
  tooltipStandby: string;
  tooltipStopped: string;
  tooltipLoggedOut: string;
  tooltipConnecting: string;
  tooltipBlocked: string;
  quitConfirmTitle: string;
  quitConfirmBody: string;
  quitConfirmOk: string;
  cancel: string;
  pickFileTitle: string;
  textFiles: string;
  allFiles: string;
  pageStoppedTitle: string;
  pageCrashed: string;
  pageOutOfMemory: string;
  pageEnded: string;
  tryAgain: string;
}

export interface ReleaseNotice {
  version: string;
  currentVersion: string;
  // Language code → address of the download page.
  url: Record<string, string>;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UsageStatus {
  available: boolean;
  consent: boolean | null;
}

export type Unlisten = () => void;

// The page's one way to the program: the shell's, or the development mock's.
export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}
