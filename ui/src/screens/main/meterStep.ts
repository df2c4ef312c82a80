import type { Levels } from "../../bridge";

export const FLOOR_DB = -60;
export const STALE_MS = 1000;
export const MAX_STEP_S = 0.1;
// The share of the gap the rms closes in one RISE_FRAME_S, whatever the step length.
export const RMS_RISE = 0.6;
export const RISE_FRAME_S = 0.016;
export const RMS_FALL_DB_S = 18;
export const PEAK_FALL_DB_S = 26;
export const HOLD_MS = 1200;
export const HOLD_FALL_DB_S = 20;
export const HOLD_RED_ABOVE_DB = -3;
export const HOLD_SHOWN_ABOVE_POS = 0.5;
export const SIGNAL_ABOVE_DB = -59;
export const LIMITER_FULL_DB = 12;
export const LIMITER_FALL_DB_S = 10;

export interface LatestLevels {
  rms: [number, number];
  peak: [number, number];
  gainReduction: number;
  // On the page's monotonic clock; never arrived reads as long ago.
  arrivedAt: number;
}

export interface ChannelMeter {
  rms: number;
  peak: number;
  hold: number;
  holdAt: number;
}

export interface MeterState {
  channels: [ChannelMeter, ChannelMeter];
  limiter: number;
  previousFrame: number;
}

export interface ChannelView {
  peakPos: number;
  rmsPos: number;
  holdPos: number;
  holdShown: boolean;
  holdRed: boolean;
}

export interface MeterView {
  channels: [ChannelView, ChannelView];
  limiterFill: number;
  limiterText: string;
  signal: boolean;
}

export interface StepResult {
  state: MeterState;
  view: MeterView;
  // False once the levels are stale and everything rests at its floor.
  keepRunning: boolean;
}

const dbOrFloor = (value: number | null | undefined) =>
  typeof value === "number" && Number.isFinite(value) ? value : -120;

export function latestFrom(levels: Levels, arrivedAt: number): LatestLevels {
  const reduction = levels.gainReductionDb;
  return {
    rms: [dbOrFloor(levels.rmsDb?.[0]), dbOrFloor(levels.rmsDb?.[1])],
    peak: [dbOrFloor(levels.peakDb?.[0]), dbOrFloor(levels.peakDb?.[1])],
    gainReduction: typeof reduction === "number" && Number.isFinite(reduction) ? Math.max(0, reduction) : 0,
    arrivedAt,
  };
}

export const initialLatest = (): LatestLevels => ({
  rms: [FLOOR_DB, FLOOR_DB],
  peak: [FLOOR_DB, FLOOR_DB],
  gainReduction: 0,
  arrivedAt: Number.NEGATIVE_INFINITY,
});

export const initialMeterState = (now: number): MeterState => ({
  channels: [0, 1].map(() => ({ rms: FLOOR_DB, peak: FLOOR_DB, hold: FLOOR_DB, holdAt: 0 })) as [
    ChannelMeter,
    ChannelMeter,
  ],
  limiter: 0,
  previousFrame: now,
});

const round1 = (value: number) => Math.round(value * 10) / 10;

export function position(db: number): number {
  return Math.min(100, Math.max(0, round1(((db - FLOOR_DB) / -FLOOR_DB) * 100)));
}

export function limiterText(value: number): string {
  return value > 0.05 ? `\u2212${value.toFixed(1)} dB` : "0.0 dB";
}

function fallTowards(shown: number, target: number, rate: number, dt: number): number {
  return Math.max(target, shown - rate * dt);
}

function stepChannel(meter: ChannelMeter, rmsTarget: number, peakTarget: number, dt: number, now: number) {
  const rise = 1 - (1 - RMS_RISE) ** (dt / RISE_FRAME_S);
  const rms =
    rmsTarget > meter.rms
      ? meter.rms + rise * (rmsTarget - meter.rms)
      : fallTowards(meter.rms, rmsTarget, RMS_FALL_DB_S, dt);
  const peak = peakTarget > meter.peak ? peakTarget : fallTowards(meter.peak, peakTarget, PEAK_FALL_DB_S, dt);
  let { hold, holdAt } = meter;
  if (peak >= hold) {
    hold = peak;
    holdAt = now;
  } else if (now - holdAt > HOLD_MS) {
    hold = fallTowards(hold, peak, HOLD_FALL_DB_S, dt);
  }
  const next: ChannelMeter = { rms, peak, hold, holdAt };
  const peakPos = position(peak);
  const holdPos = position(hold);
  const view: ChannelView = {
    peakPos,
    rmsPos: Math.min(position(rms), peakPos),
    holdPos,
    holdShown: holdPos > HOLD_SHOWN_ABOVE_POS,
    holdRed: hold > HOLD_RED_ABOVE_DB,
  };
  const moving = rms > FLOOR_DB || peak > FLOOR_DB || hold > FLOOR_DB;
  return { next, view, moving, signal: peak > SIGNAL_ABOVE_DB };
}

// One step of the meters at `now` (ms); pure, so every rate can be checked without a page.
export function step(state: MeterState, latest: LatestLevels, now: number): StepResult {
  const dt = Math.min(MAX_STEP_S, Math.max(0, (now - state.previousFrame) / 1000));
  const stale = now - latest.arrivedAt > STALE_MS;
  const left = stepChannel(
    state.channels[0],
    stale ? FLOOR_DB : latest.rms[0],
    stale ? FLOOR_DB : latest.peak[0],
    dt,
    now,
  );
  const right = stepChannel(
    state.channels[1],
    stale ? FLOOR_DB : latest.rms[1],
    stale ? FLOOR_DB : latest.peak[1],
    dt,
    now,
  );
  const target = stale ? 0 : latest.gainReduction;
  const limiter = target > state.limiter ? target : fallTowards(state.limiter, target, LIMITER_FALL_DB_S, dt);
  return {
    state: { channels: [left.next, right.next], limiter, previousFrame: now },
    view: {
      channels: [left.view, right.view],
      limiterFill: Math.min(100, round1((limiter / LIMITER_FULL_DB) * 100)),
      limiterText: limiterText(limiter),
      signal: left.signal || right.signal,
    },
    keepRunning: !stale || left.moving || right.moving || limiter > 0,
  };
}
