import type { InputStatus, ReleaseNotice, Snapshot, StreamInfo } from "../../bridge";
import { Callout } from "../../blocks";
import { formatClock, formatRelative, useI18n, warningText, type Translate } from "../../i18n";
import { lostInputText } from "./inputIds";
import { ReleaseNoticeBanner } from "../../common/ReleaseNoticeBanner";

type BannerFields = Pick<Snapshot, "mode" | "input" | "backend" | "updateRequired" | "streams" | "warnings">;

export function lostText(t: Translate, input: InputStatus): string {
  const why = lostInputText(t, input);
  if (why) return why;
  return input.device ? t("input.lost", { device: input.device }) : t("input.lostNoDevice");
}

export function unsupportedNames(streams: StreamInfo[]): string {
  return streams
    .filter((stream) => !stream.supported)
    .map((stream) => `${stream.name} (${stream.format.toUpperCase()} ${stream.bitrate}k)`)
    .join(", ");
}

export interface BannersProps {
  snapshot: BannerFields;
  notice: ReleaseNotice | null;
  now: number;
}

export function Banners({ snapshot, notice, now }: BannersProps) {
  const { t, locale } = useI18n();
  const cloud = snapshot.mode !== "standalone";
  const { backend } = snapshot;
  const names = unsupportedNames(snapshot.streams);
  const since = backend.unreachableSince;
  return (
    <>
      {snapshot.input.state === "lost" && <Callout tone="error">{lostText(t, snapshot.input)}</Callout>}
      {cloud && backend.revoked && (
        <Callout tone="error" title={t("banner.revoked.title")}>
          {t("banner.revoked.body")}
        </Callout>
      )}
      {cloud && !backend.reachable && (
        <Callout tone="warning" live>
          {t("banner.unreachable", {
            time: formatClock(since, locale, now) || "—",
            ago: formatRelative(since, locale, now) || "—",
          })}
        </Callout>
      )}
      {cloud && snapshot.updateRequired && <Callout tone="warning">{t("banner.updateRequired")}</Callout>}
      {cloud && names !== "" && <Callout tone="info">{t("banner.unsupported", { names })}</Callout>}
      {snapshot.warnings.map((warning, index) => (
        <Callout tone="info" key={`${index}-${warning.code}`}>
          <span className="selectable">{warningText(t, warning)}</span>
        </Callout>
      ))}
      {notice !== null && <ReleaseNoticeBanner notice={notice} />}
    </>
  );
}
