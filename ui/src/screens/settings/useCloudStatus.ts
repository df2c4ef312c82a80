import { useEffect, useState } from "react";
import { commandApi, eventApi, unlistenOnCleanup, type CloudStatus } from "../../bridge";

// An event always wins: the answer of the first request only fills in when no event came first.
export function useCloudStatus(): CloudStatus | null {
  const [status, setStatus] = useState<CloudStatus | null>(null);
  useEffect(() => {
    let active = true;
    let heard = false;
    const stop = unlistenOnCleanup(
      eventApi.cloud((next) => {
        heard = true;
        if (active) setStatus(next);
      }),
    );
    commandApi.cloudStatus().then(
      (answer) => {
        if (active && !heard) setStatus(answer);
      },
      () => {},
    );
    return () => {
      active = false;
      stop();
    };
  }, []);
  return status;
}
