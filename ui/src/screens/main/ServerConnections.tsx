import type { ServerProfile, SinkStatus } from "../../bridge";
import { Badge, Button, Card } from "../../blocks";
import { diagnosisText, formatClock, sinkErrorText, useI18n } from "../../i18n";
import { profileAddress } from "../../standalone";
import { sinkStateTone } from "../../common/sinkStateTone";
import "./cards.css";

export interface ServerConnectionsProps {
  sinks: SinkStatus[];
  profiles: ServerProfile[];
  onManage?: () => void;
}

function Item({ sink, profile }: { sink: SinkStatus; profile: ServerProfile | undefined }) {
  const { t, locale } = useI18n();
  const failing = sink.state !== "connected" && sink.state !== "idle";
  const diagnosis = failing ? diagnosisText(t, sink.errorCode) : null;
  const errorLine = failing && !diagnosis && sink.error ? sinkErrorText(t, sink) : null;
  const badgeTitle = [sink.since ? t("sinks.since", { when: formatClock(sink.since, locale) }) : null, sink.error]
    .filter((line): line is string => !!line)
    .join("\n");
  const address = profile && profileAddress(profile);
  return (
    <li className="server-item">
      <div className="server-head">
        <div className="server-lines">
          <p className="server-first">
            <span className="server-name ellipsis selectable">{sink.target}</span>
            <span className="server-rate">{sink.bitrate}k MP3</span>
          </p>
          {profile && (
            <p className="server-address mono ellipsis selectable" title={address}>
              {t(`standalone.kind.${profile.kind}`)} · {address}
            </p>
          )}
        </div>
        <Badge tone={sinkStateTone(sink.state)} title={badgeTitle || undefined}>
          {t(`sinkStates.${sink.state}`)}
        </Badge>
      </div>
      {diagnosis && (
        <div className="diagnosis">
          <p className="diagnosis-title">{diagnosis.title}</p>
          <p>{diagnosis.check}</p>
          {sink.error && <p className="diagnosis-raw mono selectable">{sink.error}</p>}
        </div>
      )}
      {errorLine && <p className="small-muted selectable">{errorLine}</p>}
      {(sink.reconnects > 0 || sink.listenUrl) && (
        <p className="server-foot small-muted">
          {sink.reconnects > 0 && <span>{t("sinks.reconnects", { count: sink.reconnects })}</span>}
          {sink.listenUrl && (
            <span className="mono selectable ellipsis" title={sink.listenUrl}>
              {t("standalone.sinks.listen", { url: sink.listenUrl })}
            </span>
          )}
        </p>
      )}
    </li>
  );
}

export function ServerConnections({ sinks, profiles, onManage }: ServerConnectionsProps) {
  const { t } = useI18n();
  const manage = (
    <Button size="sm" onClick={onManage}>
      {t("standalone.sinks.manage")}
    </Button>
  );
  return (
    <Card title={t("standalone.sinks.title")} icon="server" aside={manage}>
      {sinks.length === 0 ? (
        <div className="servers-empty">
          <p className="muted-line">{t("standalone.sinks.empty")}</p>
          <Button size="sm" variant="primary" onClick={onManage}>
            {t("standalone.sinks.add")}
          </Button>
        </div>
      ) : (
        <ul className="server-list">
          {sinks.map((sink, i) => (
            <Item
              key={sink.profileId ?? `${sink.streamId}-${i}`}
              sink={sink}
              profile={profiles.find((profile) => profile.id === sink.profileId)}
            />
          ))}
        </ul>
      )}
    </Card>
  );
}
