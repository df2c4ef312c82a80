import { useCallback, useEffect, useState } from "react";
import type { ServerProfile } from "../../bridge";

export const SAVE_GUARD_MS = 5000;

function sameProfile(a: ServerProfile, b: ServerProfile): boolean {
  const keys = Object.keys(b) as (keyof ServerProfile)[];
  return keys.length === Object.keys(a).length && keys.every((key) => a[key] === b[key]);
}

// What a held row waits for: its saved fields, or to be gone.
interface Awaited {
  saved: ServerProfile | null;
  until: number;
}

const arrived = (profiles: ServerProfile[], id: string, { saved }: Awaited) =>
  saved === null
    ? !profiles.some((profile) => profile.id === id)
    : profiles.some((profile) => profile.id === id && sameProfile(profile, saved));

// After an editor's save or delete, the list's snapshot may still hold the profile as it was; a
// switch clicked then would write those old fields back (or bring a deleted profile back), and
// Edit would open them. Its row waits for a snapshot that shows the change, for a while.
export function useSaveGuard(profiles: ServerProfile[]) {
  const [awaited, setAwaited] = useState<ReadonlyMap<string, Awaited>>(new Map());

  const hold = useCallback((id: string, saved: ServerProfile | null) => {
    setAwaited((old) => new Map(old).set(id, { saved, until: Date.now() + SAVE_GUARD_MS }));
  }, []);
  const expect = useCallback((saved: ServerProfile) => hold(saved.id, saved), [hold]);
  const expectGone = useCallback((id: string) => hold(id, null), [hold]);

  useEffect(() => {
    if ([...awaited].some(([id, entry]) => arrived(profiles, id, entry))) {
      setAwaited((old) => new Map([...old].filter(([id, entry]) => !arrived(profiles, id, entry))));
    }
  }, [profiles, awaited]);

  useEffect(() => {
    if (awaited.size === 0) return;
    const first = Math.min(...[...awaited.values()].map((entry) => entry.until));
    const timer = setTimeout(
      () => {
        const now = Date.now();
        setAwaited((old) => new Map([...old].filter(([, entry]) => entry.until > now)));
      },
      Math.max(0, first - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [awaited]);

  const held = useCallback((id: string) => awaited.has(id), [awaited]);
  return { expect, expectGone, held };
}
