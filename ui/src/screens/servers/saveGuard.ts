import { useCallback, useEffect, useState } from "react";
import type { ServerProfile } from "../../bridge";

export const SAVE_GUARD_MS = 5000;

function sameProfile(a: ServerProfile, b: ServerProfile): boolean {
  const keys = Object.keys(b) as (keyof ServerProfile)[];
  return keys.length === Object.keys(a).length && keys.every((key) => a[key] === b[key]);
}

// After an editor's save, the list's snapshot may still hold the profile as it was; a switch
// clicked then would write those old fields back. Its row waits for the saved profile, for a while.
export function useSaveGuard(profiles: ServerProfile[]) {
  const [awaited, setAwaited] = useState<ReadonlyMap<string, ServerProfile>>(new Map());

  const expect = useCallback((saved: ServerProfile) => {
    setAwaited((old) => new Map(old).set(saved.id, saved));
  }, []);

  useEffect(() => {
    if (awaited.size === 0) return;
    const arrived = [...awaited].filter(([id, saved]) =>
      profiles.some((profile) => profile.id === id && sameProfile(profile, saved)),
    );
    if (arrived.length > 0) {
      setAwaited((old) => {
        const next = new Map(old);
        for (const [id] of arrived) next.delete(id);
        return next;
      });
    }
  }, [profiles, awaited]);

  useEffect(() => {
    if (awaited.size === 0) return;
    const timer = setTimeout(() => setAwaited(new Map()), SAVE_GUARD_MS);
    return () => clearTimeout(timer);
  }, [awaited]);

  const held = useCallback((id: string) => awaited.has(id), [awaited]);
  return { expect, held };
}
