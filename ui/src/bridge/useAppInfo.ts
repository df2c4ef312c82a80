import { useEffect, useState } from "react";
import { commandApi } from "./commands";
import type { AppInfo } from "./types";

// Asked once when the component is first drawn; null until it answers, and after a failure.
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let active = true;
    commandApi.getAppInfo().then(
      (answer) => {
        if (active) setInfo(answer);
      },
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);
  return info;
}
