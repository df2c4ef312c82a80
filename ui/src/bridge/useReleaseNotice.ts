import { useEffect, useState } from "react";
import { unlistenOnCleanup } from "./bridge";
import { commandApi } from "./commands";
import { eventApi } from "./events";
import type { ReleaseNotice } from "./types";

// The kept notice once, then every newer one the program announces. An announcement that
// overtakes the first answer is newer and stays.
export function useReleaseNotice(): ReleaseNotice | null {
  const [notice, setNotice] = useState<ReleaseNotice | null>(null);
  useEffect(() => {
    let active = true;
    const cleanup = unlistenOnCleanup(eventApi.releaseAvailable((next) => setNotice(next)));
    commandApi.getReleaseNotice().then(
      (answer) => {
        if (active && answer !== null) setNotice((prev) => prev ?? answer);
      },
      () => {},
    );
    return () => {
      active = false;
      cleanup();
    };
  }, []);
  return notice;
}
