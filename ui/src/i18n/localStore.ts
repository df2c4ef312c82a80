// Storage may be switched off or full: the page then works without remembering anything.
export const localStore = {
  get(key: string): string | null {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // the value is then only not remembered
    }
  },
};

/** The address parameter, else the stored value, else the fallback; only allowed values count. */
export function pickSetting<T extends string>(
  param: string,
  storageKey: string,
  allowed: readonly T[],
  fallback: () => T,
): T {
  const isAllowed = (value: string | null): value is T =>
    value !== null && (allowed as readonly string[]).includes(value);
  const fromAddress = new URLSearchParams(window.location.search).get(param);
  if (isAllowed(fromAddress)) return fromAddress;
  const stored = localStore.get(storageKey);
  if (isAllowed(stored)) return stored;
  return fallback();
}
