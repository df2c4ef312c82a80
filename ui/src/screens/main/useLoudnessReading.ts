import { useEffect, useState } from "react";
import { eventApi, unlistenOnCleanup } from "../../bridge";

export const READING_EVERY_MS = 250;
export const READING_STALE_MS = 1500;

export interface LoudnessReading {
  lufs: number | null;
  gainDb: number;
}

// Sampled a few times a second, and replaced only on change, so a "levels" event alone never
// re-renders the leveller.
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
    const timer = setInterval(() => {
      const next = Date.now() - arrivedAt < READING_STALE_MS ? stored : { lufs: null, gainDb: 0 };
      setReading((prev) => (prev.lufs === next.lufs && prev.gainDb === next.gainDb ? prev : next));
    }, READING_EVERY_MS);
    return () => {
      unlisten();
      clearInterval(timer);
    };
  }, []);
  return reading;
}
