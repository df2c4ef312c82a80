import { describe, expect, it } from "vitest";
import type { Levels } from "../../bridge/types";
import {
  initialLatest,
  initialMeterState,
  latestFrom,
  limiterText,
  step,
  type LatestLevels,
  type MeterState,
} from "./meterStep";

const levels = (rms: number, peak: number, gainReductionDb: number | null = 0): Levels => ({
  rmsDb: [rms, rms],
  peakDb: [peak, peak],
  gainReductionDb,
  loudnessLufs: null,
  agcGainDb: 0,
});

// Runs frames every `frameMs` from `from` to `to`, with the record as it stood.
function run(state: MeterState, latest: LatestLevels, from: number, to: number, frameMs = 16) {
  let result = step(state, latest, from);
  for (let now = from + frameMs; now <= to; now += frameMs) result = step(result.state, latest, now);
  return result;
}

const at = (
  channels: { rms: number; peak: number; hold: number; holdAt: number },
  limiter = 0,
  previousFrame = 0,
): MeterState => ({
  channels: [channels, { ...channels }],
  limiter,
  previousFrame,
});

describe("meter step", () => {
  it("never fed: empty bars, no signal, 0.0 dB, and the loop stops", () => {
    const result = step(initialMeterState(0), initialLatest(), 300);
    expect(result.view.channels[0]).toEqual({ peakPos: 0, rmsPos: 0, holdPos: 0, holdShown: false, holdRed: false });
    expect(result.view.limiterText).toBe("0.0 dB");
    expect(result.view.signal).toBe(false);
    expect(result.keepRunning).toBe(false);
  });

  it("silence keeps the loop running while records keep coming", () => {
    const latest = latestFrom(levels(-120, -120), 1000);
    const result = step(initialMeterState(1000), latest, 1016);
    expect(result.view.channels[0].peakPos).toBe(0);
    expect(result.view.signal).toBe(false);
    expect(result.keepRunning).toBe(true);
  });

  // A case per row, in the columns named below.
  // prettier-ignore
  it.each<[string, MeterState, LatestLevels, number, (s: MeterState) => number, number]>([
    // [name, state, record, frame time, read, expected]
    ["rms rises by 0.6 of the gap", at({ rms: -40, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-20, -10), 0), 16, (s) => s.channels[0].rms, -28],
    ["rms falls at 18 dB/s", at({ rms: -20, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-50, -10), 0), 50, (s) => s.channels[0].rms, -20.9],
    ["rms falls no lower than its target", at({ rms: -20.5, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-21, -10), 0), 100, (s) => s.channels[0].rms, -21],
    ["peak jumps up", at({ rms: -60, peak: -40, hold: -40, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -3), 0), 16, (s) => s.channels[0].peak, -3],
    ["peak falls at 26 dB/s", at({ rms: -60, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -40), 0), 50, (s) => s.channels[0].peak, -11.3],
    ["a long pause moves the rms by one 0.1 s step", at({ rms: -20, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -60), 5000), 5000, (s) => s.channels[0].rms, -21.8],
    ["a long pause moves the peak by one step", at({ rms: -60, peak: -10, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -60), 5000), 5000, (s) => s.channels[0].peak, -12.6],
    ["a long pause moves the hold by one step", at({ rms: -60, peak: -40, hold: -10, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -40), 5000), 5000, (s) => s.channels[0].hold, -12],
    ["a long pause moves the limiter by one step", at({ rms: -60, peak: -60, hold: -60, holdAt: 0 }, 6, 0), latestFrom(levels(-60, -60, 0), 5000), 5000, (s) => s.limiter, 5],
    ["the limiter rises at once", at({ rms: -60, peak: -60, hold: -60, holdAt: 0 }, 1, 0), latestFrom(levels(-60, -60, 7.5), 0), 16, (s) => s.limiter, 7.5],
    ["a negative reduction counts as none", at({ rms: -60, peak: -60, hold: -60, holdAt: 0 }, 0, 0), latestFrom(levels(-60, -60, -4), 0), 16, (s) => s.limiter, 0],
  ])("%s", (_name, state, latest, now, read, expected) => {
    expect(read(step(state, latest, now).state)).toBeCloseTo(expected, 6);
  });

  it("holds a loud peak 1200 ms, then falls at 20 dB/s but never below the peak", () => {
    const loud = latestFrom(levels(-60, -6), 0);
    let result = step(initialMeterState(0), loud, 0);
    expect(result.state.channels[0].hold).toBe(-6);
    const quiet = latestFrom(levels(-60, -50), 10);
    result = run(result.state, quiet, 10, 1200, 10);
    expect(result.state.channels[0].hold).toBe(-6);
    expect(result.state.channels[0].peak).toBeLessThan(-30);
    result = run(result.state, quiet, 1210, 1700, 10);
    // 0.5 s of falling at 20 dB/s, within a frame
    expect(result.state.channels[0].hold).toBeCloseTo(-16, 0);
    result = run(result.state, { ...quiet, arrivedAt: 5000 }, 1710, 5000, 10);
    expect(result.state.channels[0].hold).toBe(-50);
    expect(result.state.channels[0].peak).toBe(-50);
  });

  it("one 48 ms step raises the rms as far as three 16 ms frames", () => {
    const latest = latestFrom(levels(-10, -5), 0);
    const start = at({ rms: -50, peak: -5, hold: -5, holdAt: 0 });
    const firstRecord = step(start, latest, 48).state.channels[0].rms;
    const threeFrames = run(start, latest, 16, 48, 16).state.channels[0].rms;
    expect(firstRecord).toBeCloseTo(threeFrames, 6);
  });

  it("goes stale 1000 ms after the last record and stops once everything rests", () => {
    const latest = latestFrom(levels(-10, -5, 4), 0);
    let result = run(initialMeterState(0), latest, 0, 1000);
    expect(result.keepRunning).toBe(true);
    expect(result.state.channels[0].peak).toBe(-5);
    result = step(result.state, latest, 1016);
    expect(result.state.channels[0].peak).toBeLessThan(-5);
    result = run(result.state, latest, 1032, 6000);
    expect(result.state.channels.every((c) => c.rms <= -60 && c.peak <= -60 && c.hold <= -60)).toBe(true);
    expect(result.state.limiter).toBe(0);
    expect(result.keepRunning).toBe(false);
  });

  it.each([
    ["-59 dB is not a signal", -59, false],
    ["-58.9 dB is a signal", -58.9, true],
  ])("%s", (_name, peak, signal) => {
    const oneSide: Levels = { ...levels(-60, -60), peakDb: [-60, peak] };
    expect(step(initialMeterState(0), latestFrom(oneSide, 0), 16).view.signal).toBe(signal);
  });

  it("above full scale fills the bar and turns the hold red", () => {
    const view = step(initialMeterState(0), latestFrom(levels(2, 3), 0), 16).view.channels[0];
    expect(view.peakPos).toBe(100);
    expect(view.holdPos).toBe(100);
    expect(view.holdShown).toBe(true);
    expect(view.holdRed).toBe(true);
  });

  it("draws the rms no further than the peak", () => {
    const state = at({ rms: -10, peak: -30, hold: -30, holdAt: 0 });
    const view = step(state, latestFrom(levels(-10, -30), 0), 16).view.channels[0];
    expect(view.rmsPos).toBe(view.peakPos);
  });

  it.each([
    [18, 100, "\u221218.0 dB"],
    [3.24, 27, "\u22123.2 dB"],
    [0.06, 0.5, "\u22120.1 dB"],
    [0.04, 0.3, "0.0 dB"],
    [0, 0, "0.0 dB"],
  ])("a gain reduction of %s dB fills %s %% and reads %s", (reduction, fill, text) => {
    const result = step(initialMeterState(0), latestFrom(levels(-60, -60, reduction), 0), 16);
    expect(result.view.limiterFill).toBe(fill);
    expect(result.view.limiterText).toBe(text);
    expect(limiterText(reduction)).toBe(text);
  });

  it("reads a missing value as the floor", () => {
    const latest = latestFrom(
      { rmsDb: [null, -20], peakDb: [null, -10], gainReductionDb: null, loudnessLufs: null, agcGainDb: null },
      0,
    );
    expect(latest).toMatchObject({ rms: [-120, -20], peak: [-120, -10], gainReduction: 0 });
  });
});
