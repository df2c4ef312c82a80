import type { TextKey } from "../en";
import { common } from "./common";
import { language } from "./language";
import { errors } from "./errors";
import { status } from "./status";
import { actions } from "./actions";
import { stopDialog } from "./stopDialog";
import { transition } from "./transition";
import { gain } from "./gain";
import { meta } from "./meta";
import { sinkStates } from "./sinkStates";
import { settings } from "./settings";
import { standalone } from "./standalone";
import { loudness } from "./loudness";

export const caParts = {
  common,
  language,
  errors,
  status,
  actions,
  stopDialog,
  transition,
  gain,
  meta,
  sinkStates,
  settings,
  standalone,
  loudness,
};

export const ca: Partial<Record<TextKey, string>> = {
  ...common,
  ...language,
  ...errors,
  ...status,
  ...actions,
  ...stopDialog,
  ...transition,
  ...gain,
  ...meta,
  ...sinkStates,
  ...settings,
  ...standalone,
  ...loudness,
};
