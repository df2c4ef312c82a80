import type { TextKey } from "../en";
import { app } from "./app";
import { common } from "./common";
import { language } from "./language";
import { login } from "./login";
import { errors } from "./errors";
import { status } from "./status";
import { actions } from "./actions";
import { blocker } from "./blocker";
import { stopDialog } from "./stopDialog";
import { transition } from "./transition";
import { banner } from "./banner";
import { warnings } from "./warnings";
import { updateDialog } from "./updateDialog";
import { levels } from "./levels";
import { gain } from "./gain";
import { input } from "./input";
import { meta } from "./meta";
import { sinks } from "./sinks";
import { sinkStates } from "./sinkStates";
import { sinkErrors } from "./sinkErrors";
import { settings } from "./settings";
import { tray } from "./tray";
import { standalone } from "./standalone";
import { capture } from "./capture";
import { loudness } from "./loudness";
import { cloud } from "./cloud";
import { usage } from "./usage";
import { release } from "./release";
import { channel } from "./channel";

export const esParts = {
  app,
  common,
  language,
  login,
  errors,
  status,
  actions,
  blocker,
  stopDialog,
  transition,
  banner,
  warnings,
  updateDialog,
  levels,
  gain,
  input,
  meta,
  sinks,
  sinkStates,
  sinkErrors,
  settings,
  tray,
  standalone,
  capture,
  loudness,
  cloud,
  usage,
  release,
  channel,
};

// A complete table: a key missing here is a type error, not a silent English fallback.
export const es: Record<TextKey, string> = {
  ...app,
  ...common,
  ...language,
  ...login,
  ...errors,
  ...status,
  ...actions,
  ...blocker,
  ...stopDialog,
  ...transition,
  ...banner,
  ...warnings,
  ...updateDialog,
  ...levels,
  ...gain,
  ...input,
  ...meta,
  ...sinks,
  ...sinkStates,
  ...sinkErrors,
  ...settings,
  ...tray,
  ...standalone,
  ...capture,
  ...loudness,
  ...cloud,
  ...usage,
  ...release,
  ...channel,
};
