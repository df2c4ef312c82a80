// Fixed when the page loads: no program around the page means no "ipc" handler was injected.
export const outsideShell: boolean = typeof window === "undefined" || window.webkit?.messageHandlers?.ipc === undefined;
