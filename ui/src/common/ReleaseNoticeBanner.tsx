import { useState } from "react";
import { commandApi, useAction, type ReleaseNotice } from "../bridge";
import { Button, Callout } from "../blocks";
import { useI18n } from "../i18n";
import { putOffRelease, releasePutOff, releaseUrlFor } from "./release";

export interface ReleaseNoticeBannerProps {
  notice: ReleaseNotice;
  allowLater?: boolean;
}

export function ReleaseNoticeBanner({ notice, allowLater = true }: ReleaseNoticeBannerProps) {
  const { t, lang } = useI18n();
  // Decided once: a newer notice does not reopen a banner put off while this screen stays open.
  const [hidden, setHidden] = useState(() => allowLater && releasePutOff(notice.version));
  const open = useAction((url: string) => commandApi.openReleasePage(url));
  const url = releaseUrlFor(notice, lang);
  if (hidden || url === null) return null;

  const later = () => {
    putOffRelease(notice.version);
    setHidden(true);
  };
  return (
    <Callout
      tone="info"
      title={t("release.title", { version: notice.version })}
      actions={
        <>
          {allowLater && (
            <Button variant="ghost" size="sm" onClick={later}>
              {t("release.later")}
            </Button>
          )}
          <Button variant="primary" size="sm" disabled={open.busy} onClick={() => void open.run(url)}>
            {t("release.download")}
          </Button>
        </>
      }
    >
      <p>{t("release.body", { current: notice.currentVersion })}</p>
      {open.error !== null && (
        <p>
          {t("release.openFailed")} <span className="mono selectable break-anywhere">{url}</span>
        </p>
      )}
    </Callout>
  );
}
