// A time stamp as the program writes them: RFC 3339, whole seconds, UTC.
export function stamp(ms: number): string {
  return new Date(Math.floor(ms / 1000) * 1000).toISOString().replace(".000Z", "Z");
}

export const minutes = (n: number) => n * 60_000;
