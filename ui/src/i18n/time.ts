// Times arrive as RFC 3339 texts; anything else is unreadable and shows as an empty text
// (Date.parse alone would also take free-form dates).
const RFC3339 = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/;

function parseTime(time: string | null | undefined): number | null {
  if (!time) return null;
  const text = time.trim().toUpperCase();
  if (!RFC3339.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

function sameLocalDate(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Hour and minute for today; day, short month, hour and minute for any other day. */
export function formatClock(time: string | null | undefined, locale: string, now: number = Date.now()): string {
  const ms = parseTime(time);
  if (ms === null) return "";
  const date = new Date(ms);
  const clock = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" } as const;
  const options: Intl.DateTimeFormatOptions = sameLocalDate(date, new Date(now))
    ? clock
    : { day: "numeric", month: "short", ...clock };
  return new Intl.DateTimeFormat(locale, options).format(date);
}

/** Seconds, minutes, hours or days from now, each rounded half towards the larger number. */
export function formatRelative(time: string | null | undefined, locale: string, now: number = Date.now()): string {
  const ms = parseTime(time);
  if (ms === null) return "";
  const seconds = Math.round((ms - now) / 1000);
  const size = Math.abs(seconds);
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto", style: "short" });
  if (size < 60) return format.format(seconds, "second");
  if (size < 3600) return format.format(Math.round(seconds / 60), "minute");
  if (size < 86400) return format.format(Math.round(seconds / 3600), "hour");
  return format.format(Math.round(seconds / 86400), "day");
}
