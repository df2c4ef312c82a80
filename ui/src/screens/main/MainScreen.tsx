import { useEffect, useState } from "react";
import { commandApi, useAction, useNow, useReleaseNotice, type CommandError, type Snapshot } from "../../bridge";
import { Button, Card, ConfirmDialog } from "../../blocks";
import { errorText, useI18n } from "../../i18n";
import { Banners } from "./Banners";
import { GainSlider } from "./GainSlider";
import { LevellerControl } from "./LevellerControl";
import { LevelMeters } from "./LevelMeters";
import { ChannelSelect } from "./ChannelSelect";
import { InputCard } from "./InputCard";
import { MetadataCard } from "./MetadataCard";
import { ServerConnections } from "./ServerConnections";
import { StreamConnections } from "./StreamConnections";
import { StatusCard } from "./StatusCard";
import { useGoingFlag, useToast } from "./timers";
import "./main.css";

export interface MainScreenProps {
  snapshot: Snapshot;
  stopRequested: boolean;
  shellError: CommandError | null;
  onShellEventsHandled: () => void;
  onOpenServers?: () => void;
}

export function MainScreen({
  snapshot,
  stopRequested,
  shellError,
  onShellEventsHandled,
  onOpenServers,
}: MainScreenProps) {
  const { t } = useI18n();
  const now = useNow(15000);
  const notice = useReleaseNotice();
  const [toast, setToast] = useToast();
  const [stopAsked, setStopAsked] = useState(false);
  const onAir = snapshot.role === "on_air";
  const [goingFlag, setGoingFlag] = useGoingFlag(onAir, snapshot.transition !== null);
  const goOnAir = useAction(() => commandApi.goOnAir(), setToast);
  const localStop = useAction(() => commandApi.localStop(), setToast);
  const going = goOnAir.busy || goingFlag;
  const standalone = snapshot.mode === "standalone";

  useEffect(() => {
    if (!stopRequested && shellError === null) return;
    if (stopRequested) setStopAsked(true);
    if (shellError !== null) setToast(shellError);
    onShellEventsHandled();
  }, [stopRequested, shellError, onShellEventsHandled, setToast]);

  // A dialog left open when the role changed elsewhere must not come back on the next broadcast.
  useEffect(() => {
    if (!onAir) setStopAsked(false);
  }, [onAir]);

  const runGoOnAir = async () => {
    const result = await goOnAir.run();
    if (result.ok) setGoingFlag();
  };
  const confirmStop = () => {
    setStopAsked(false);
    void localStop.run();
  };

  return (
    <div className="main-screen">
      <Banners snapshot={snapshot} notice={notice} now={now} />
      <StatusCard
        snapshot={snapshot}
        going={going}
        toast={toast}
        onGoOnAir={() => void runGoOnAir()}
        onStop={() => setStopAsked(true)}
      />
      <ChannelSelect
        snapshot={snapshot}
        lock={onAir ? "on_air" : snapshot.transition !== null ? "transition" : null}
        busy={going}
        onError={setToast}
      />
      <Card title={t("levels.title")} icon="pulse">
        <LevelMeters active={snapshot.input.state === "ok"} />
        <GainSlider gainDb={snapshot.gainDb} synced={snapshot.appliedRev >= snapshot.desiredRev} onError={setToast} />
        <LevellerControl loudness={snapshot.loudness} onError={setToast} />
      </Card>
      <InputCard input={snapshot.input} onError={setToast} />
      <MetadataCard title={snapshot.title} onError={setToast} />
      {standalone ? (
        <ServerConnections sinks={snapshot.sinks} profiles={snapshot.profiles ?? []} onManage={onOpenServers} />
      ) : (
        <StreamConnections sinks={snapshot.sinks} streams={snapshot.streams} targets={snapshot.targets} />
      )}
      {toast !== null && (
        <div className="toast" role="alert">
          <p className="toast-text selectable">{errorText(t, toast)}</p>
          <Button variant="ghost" size="sm" onClick={() => setToast(null)}>
            {t("common.dismiss")}
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={stopAsked && onAir}
        danger
        title={standalone ? t("standalone.stopDialog.title") : t("stopDialog.title")}
        body={standalone ? t("standalone.stopDialog.body") : t("stopDialog.body")}
        confirmLabel={t("stopDialog.confirm")}
        cancelLabel={t("common.cancel")}
        onConfirm={confirmStop}
        onCancel={() => setStopAsked(false)}
      />
    </div>
  );
}
