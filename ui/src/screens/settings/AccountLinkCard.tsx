import { useState } from "react";
import { commandApi, useAction, useNow, type CloudStatus, type CommandError } from "../../bridge";
import { Badge, Button, Callout, Card, ConfirmDialog, Icon, Spinner, type Tone } from "../../blocks";
import { formatRelative, useI18n } from "../../i18n";
import { cloudErrorText } from "./cloudErrorText";
import { LinkCodePanel } from "./LinkCodePanel";
import { useCloudStatus } from "./useCloudStatus";

// The card only shows the link's status and starts commands; new states come by the event.
export function AccountLinkCard() {
  const status = useCloudStatus();
  return status === null ? null : <LinkCard status={status} />;
}

function LinkCard({ status }: { status: CloudStatus }) {
  const { t, locale } = useI18n();
  const now = useNow(15_000);
  const [actionError, setActionError] = useState<CommandError | null>(null);
  const [confirming, setConfirming] = useState(false);
  const link = useAction(() => commandApi.cloudLinkStart(), setActionError);
  const cancel = useAction(() => commandApi.cloudLinkCancel(), setActionError);
  const unlink = useAction(() => commandApi.cloudUnlink(), setActionError);

  const standalone = status.mode === "standalone";
  const linked = status.state === "linked";
  const shown = actionError ?? status.lastError;
  const shownText = shown ? cloudErrorText(t, shown) : null;
  const errorLine = (text: string | null) => text !== null && <p className="cloud-error selectable">{text}</p>;

  let badge;
  if (linked) {
    const tone: Tone = standalone ? (status.lastError ? "warning" : "success") : "neutral";
    badge = <Badge tone={tone}>{status.email || t("cloud.linkedNoEmail")}</Badge>;
  } else {
    badge = (
      <Badge tone="accent" dot={false}>
        {t("cloud.free")}
      </Badge>
    );
  }

  let body;
  if (status.state === "linking") {
    body = (
      <LinkCodePanel status={status} onCancel={() => void cancel.run()} cancelling={cancel.busy} error={shownText} />
    );
  } else if (linked) {
    const ago = status.lastOk ? formatRelative(status.lastOk, locale, now) || "—" : null;
    body = (
      <>
        <p className="selectable">
          {status.email ? t("cloud.linkedTo", { email: status.email }) : t("cloud.linkedNoEmail")}
        </p>
        <p className="muted small">
          {!standalone ? t("cloud.paused") : ago !== null ? t("cloud.lastContact", { ago }) : t("cloud.notYet")}
        </p>
        {standalone && errorLine(shownText)}
        <div>
          <Button size="sm" disabled={unlink.busy} onClick={() => setConfirming(true)}>
            {unlink.busy && <Spinner />}
            {t("cloud.unlink")}
          </Button>
        </div>
      </>
    );
  } else if (status.state === "revoked") {
    body = (
      <>
        <Callout tone="warning" title={t("cloud.revokedTitle")}>
          <p>{status.email ? t("cloud.revokedBody", { email: status.email }) : t("cloud.revokedBodyNoEmail")}</p>
        </Callout>
        {actionError && errorLine(cloudErrorText(t, actionError))}
        <div className="cloud-actions">
          <Button variant="primary" size="sm" disabled={link.busy || !standalone} onClick={() => void link.run()}>
            {link.busy && <Spinner />}
            {t(link.busy ? "cloud.requesting" : "cloud.linkAgain")}
          </Button>
          <Button variant="ghost" size="sm" disabled={unlink.busy} onClick={() => void unlink.run()}>
            {t("cloud.forget")}
          </Button>
        </div>
      </>
    );
  } else if (standalone) {
    body = (
      <>
        <p>{t("cloud.intro")}</p>
        <ul className="cloud-features">
          <li>{t("cloud.feature.dashboard")}</li>
          <li>{t("cloud.feature.alerts")}</li>
          <li>{t("cloud.feature.heard")}</li>
        </ul>
        {errorLine(shownText)}
        <div>
          <Button variant="primary" size="sm" disabled={link.busy} onClick={() => void link.run()}>
            {link.busy && <Spinner />}
            {t(link.busy ? "cloud.requesting" : "cloud.link")}
          </Button>
        </div>
        <p className="muted small">{t("cloud.neverAffects")}</p>
      </>
    );
  } else {
    body = <p className="muted">{t(status.mode === "korvale" ? "cloud.managed" : "cloud.standaloneOnly")}</p>;
  }

  const confirmUnlink = async () => {
    await unlink.run();
    setConfirming(false);
  };
  return (
    <Card
      className="account-link"
      title={
        <>
          <Icon name="link" /> {t("cloud.title")}
        </>
      }
      aside={badge}
    >
      <div className="settings-stack">{body}</div>
      <ConfirmDialog
        open={confirming && linked}
        title={t("cloud.unlinkConfirmTitle")}
        body={t("cloud.unlinkConfirmBody")}
        confirmLabel={t("cloud.unlink")}
        cancelLabel={t("common.cancel")}
        busy={unlink.busy}
        onConfirm={() => void confirmUnlink()}
        onCancel={() => setConfirming(false)}
      />
    </Card>
  );
}
