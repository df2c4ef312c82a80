function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// `next` with every part that equals the same part of `old` replaced by the old one, so that
// unchanged parts keep their identity and the screens redraw only what changed.
export function keepEqualParts<T>(old: unknown, next: T): T {
  if (old === next) return next;
  if (!isRecord(old) || !isRecord(next) || Array.isArray(old) !== Array.isArray(next)) return next;
  const fresh: Record<string, unknown> = Array.isArray(next) ? ([] as unknown as Record<string, unknown>) : {};
  const keys = Object.keys(next);
  let same = keys.length === Object.keys(old).length;
  for (const key of keys) {
    const before = Object.hasOwn(old, key) ? old[key] : undefined;
    const merged = keepEqualParts(before, (next as Record<string, unknown>)[key]);
    fresh[key] = merged;
    if (merged !== before || !Object.hasOwn(old, key)) same = false;
  }
  return (same ? old : fresh) as T;
}
