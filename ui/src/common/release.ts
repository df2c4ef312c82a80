import type { ReleaseNotice } from "../bridge";
import { localStore } from "../i18n";

export const RELEASE_LATER_KEY = "korvale-broadcaster.release-later";
const PUT_OFF_MS = 259_200_000;

export function releasePutOff(version: string, now: number = Date.now()): boolean {
  const stored = localStore.get(RELEASE_LATER_KEY) ?? "";
  const bar = stored.indexOf("|");
  if (bar < 0) return false;
  const timeText = stored.slice(bar + 1).trim();
  const at = Number(timeText);
  if (timeText === "" || !Number.isFinite(at)) return false;
  return stored.slice(0, bar) === version && now - at < PUT_OFF_MS;
}

export function putOffRelease(version: string, now: number = Date.now()): void {
  localStore.set(RELEASE_LATER_KEY, `${version}|${now}`);
}

export function releaseUrlFor(notice: ReleaseNotice, lang: string): string | null {
  const urls = notice.url ?? {};
  const own = (key: string) => (Object.hasOwn(urls, key) && urls[key] ? urls[key] : undefined);
  return own(lang) ?? own("en") ?? Object.values(urls).find((url) => !!url) ?? null;
}
