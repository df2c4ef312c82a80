// A made-up programme for the level meters: two slow swings around -16 dBFS RMS with a little
// noise, the right channel out of phase, through the gain, a simulated leveller and a limiter.
import type { Levels, LoudnessStatus } from "../bridge/types";

export const frameMs = 50;
const silence = -120;
const readingAfterMs = 3000;

export interface LevelInput {
  hasSignal: boolean;
  gainDb: number;
  loudness: LoudnessStatus;
}

const round1 = (value: number) => Math.round(value * 10) / 10;

export class LevelGenerator {
  private phase = 0;
  private agcGainDb = 0;
  private signalMs = 0;

  constructor(
    private readonly noise: () => number = Math.random,
    // A steady sine 18 dB below full scale in both channels instead of the programme.
    private readonly tone = false,
  ) {}

  next(input: LevelInput): Levels {
    this.phase += frameMs / 1000;
    if (!input.hasSignal) {
      this.signalMs = 0;
      this.agcGainDb /= 2;
      return {
        rmsDb: [silence, silence],
        peakDb: [silence, silence],
        gainReductionDb: 0,
        loudnessLufs: null,
        agcGainDb: round1(this.agcGainDb),
      };
    }
    this.signalMs += frameMs;
    if (this.tone) return this.toneLevels(input);
    const slow = 3 * Math.sin((2 * Math.PI * this.phase) / 7);
    const fast = 2 * Math.sin((2 * Math.PI * this.phase) / 2.3);
    const programme = [-16 + slow + fast, -16 - slow - fast].map((v) => v + (this.noise() - 0.5));
    const loudness = (programme[0]! + programme[1]!) / 2 + input.gainDb;
    this.level(input.loudness, loudness);
    const rms = programme.map((v) => Math.min(v + input.gainDb + this.agcGainDb, -1.5));
    const wantedPeaks = rms.map((v) => v + 6 + 4 * this.noise());
    const peaks = wantedPeaks.map((v) => Math.min(v, -0.3));
    const over = Math.max(...wantedPeaks) + 0.3;
    return {
      rmsDb: [rms[0]!, rms[1]!],
      peakDb: [peaks[0]!, peaks[1]!],
      gainReductionDb: over > 0 ? round1(Math.min(over, 8)) : 0,
      loudnessLufs: this.signalMs <= readingAfterMs ? null : round1(loudness + this.agcGainDb),
      agcGainDb: round1(this.agcGainDb),
    };
  }

  private toneLevels(input: LevelInput): Levels {
    this.level(input.loudness, -21 + input.gainDb);
    const rms = Math.min(-21 + input.gainDb + this.agcGainDb, -1.5);
    const peak = Math.min(rms + 3, -0.3);
    return {
      rmsDb: [rms, rms],
      peakDb: [peak, peak],
      gainReductionDb: 0,
      loudnessLufs: this.signalMs <= readingAfterMs ? null : round1(-21 + input.gainDb + this.agcGainDb),
      agcGainDb: round1(this.agcGainDb),
    };
  }

  // Towards the target, faster down than up; with the leveller off its gain fades out.
  private level(settings: LoudnessStatus, loudness: number): void {
    if (!settings.enabled) {
      this.agcGainDb /= 2;
      return;
    }
    const wanted = Math.min(Math.max(settings.targetLufs - loudness, -15), settings.maxGainDb);
    const step = wanted < this.agcGainDb ? 0.5 : 0.1;
    const delta = wanted - this.agcGainDb;
    this.agcGainDb += Math.sign(delta) * Math.min(Math.abs(delta), step);
  }
}
