import { useEffect, useState } from "react";
import { eventApi, unlistenOnCleanup } from "../../bridge";
import { formatGain, formatReading } from "./formats";

export const READING_EVERY_MS = 250;
export const READING_STALE_MS = 1500;

export interface LoudnessReading {
  lufs: number | null;
  gainDb: number;
}

// The same text on the page: a change below the shown tenth of a unit draws nothing.
const sameShown = (a: LoudnessReading, b: LoudnessReading) =>
  (a.lufs === null ? b.lufs === null : b.lufs !== null && formatReading(a.lufs) === formatReading(b.lufs)) &&
  formatGain(a.gainDb) === formatGain(b.gainDb);

// Sampled a few times a second, and replaced only when the shown text changes, so a "levels"
// event alone never re-renders the leveller.
export function useLoudnessReading(): LoudnessReading {
  const [reading, setReading] = useState<LoudnessReading>({ lufs: null, gainDb: 0 });
  useEffect(() => {
    let stored: LoudnessReading = { lufs: null, gainDb: 0 };
    let arrivedAt = Number.NEGATIVE_INFINITY;
    const unlisten = unlistenOnCleanup(
      eventApi.levels((levels) => {
        const lufs = levels.loudnessLufs;
        const gain = levels.agcGainDb;
        stored = {
          lufs: typeof lufs === "number" && Number.isFinite(lufs) ? lufs : null,
          gainDb: typeof gain === "number" && Number.isFinite(gain) ? gain : 0,
        };
        arrivedAt = Date.now();
      }),
    );
    const sample = () => {
      // A hidden page shows nothing; it reads again when shown.
      if (document.visibilityState === "hidden") return;
      const next = Date.now() - arrivedAt < READING_STALE_MS ? stored : { lufs: null, gainDb: 0 };
      setReading((prev) => (sameShown(prev, next) ? prev : next));
    };
    const timer = setInterval(sample, READING_EVERY_MS);
    document.addEventListener("visibilitychange", sample);
    return () => {
      unlisten();
      clearInterval(timer);
      document.removeEventListener("visibilitychange", sample);
    };
  }, []);
  return reading;
}
