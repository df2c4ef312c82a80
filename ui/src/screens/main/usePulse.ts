import { useEffect, type RefObject } from "react";

// The on-air dot's ring goes through PULSE_STEPS looks per PULSE_CYCLE_MS (the style sheet draws
// each one from the element's "data-pulse"). A timer steps it rather than a style-sheet
// animation: while any such animation runs, the web view draws the window at the screen's rate,
// however seldom the animation itself changes.
export const PULSE_CYCLE_MS = 1600;
export const PULSE_STEPS = 4;
export const PULSE_STEP_MS = PULSE_CYCLE_MS / PULSE_STEPS;

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function motionQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(REDUCED_MOTION) : null;
}

// Steps the ring of `ref`'s element while `on`. It holds still while the document is hidden or
// the system asks for reduced motion, and starts again from the first look when `on` comes back.
// The element is written directly, so a step never re-renders anything.
export function usePulse(ref: RefObject<HTMLElement | null>, on: boolean): void {
  useEffect(() => {
    const element = ref.current;
    if (!on || element === null) return;
    const query = motionQuery();
    let step = 0;
    let timer: ReturnType<typeof setInterval> | null = null;
    const show = () => element.setAttribute("data-pulse", String(step));
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const follow = () => {
      const still = document.visibilityState === "hidden" || query?.matches === true;
      if (still) stop();
      else if (timer === null) {
        timer = setInterval(() => {
          step = (step + 1) % PULSE_STEPS;
          show();
        }, PULSE_STEP_MS);
      }
    };
    show();
    follow();
    document.addEventListener("visibilitychange", follow);
    query?.addEventListener("change", follow);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", follow);
      query?.removeEventListener("change", follow);
      element.removeAttribute("data-pulse");
    };
  }, [ref, on]);
}
