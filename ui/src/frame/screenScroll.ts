import { createContext, useContext, useLayoutEffect, useRef, type RefObject } from "react";

// Puts the window's scrolling area back at its top; given to the screens by the frame.
const ScreenTop = createContext<() => void>(() => {});
export const ScreenTopProvider = ScreenTop.Provider;

// Every change of the frame's view starts at the top: a screen opened from the end of another
// would otherwise open at its own end.
export function useFrameScroll(view: string, scroller: RefObject<HTMLElement | null>) {
  const shown = useRef(view);
  useLayoutEffect(() => {
    if (shown.current === view) return;
    shown.current = view;
    if (scroller.current !== null) scroller.current.scrollTop = 0;
  }, [view, scroller]);
}

// A screen whose own view changes (a list and its editor) starts that view at the top as well.
export function useScreenTop(key: string) {
  const toTop = useContext(ScreenTop);
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) first.current = false;
    else toTop();
  }, [key, toTop]);
}
