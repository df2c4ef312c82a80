import { useEffect, useRef } from "react";

// Catches a release anywhere in the window, where a drag that left the slider ends.
export function useWindowPointerUp(handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onUp = () => latest.current();
    window.addEventListener("pointerup", onUp);
    return () => window.removeEventListener("pointerup", onUp);
  }, []);
}

export const COMMIT_KEYS = new Set([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "PageUp",
  "PageDown",
  "Home",
  "End",
]);

export const SAME_WITHIN = 0.05;
