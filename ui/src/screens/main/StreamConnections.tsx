import type { SinkStatus, StreamInfo, TargetInfo } from "../../bridge";
import { Badge, Card } from "../../blocks";
import { formatClock, sinkErrorText, useI18n, type Translate } from "../../i18n";
import { sinkStateTone } from "../../common/sinkStateTone";
import "./cards.css";

export interface StreamConnectionsProps {
  sinks: SinkStatus[];
  streams: StreamInfo[];
  targets: TargetInfo[];
}

/** The sender of one stream and server: matched by the stream's id and the server's name only. */
export function senderOf(sinks: SinkStatus[], stream: StreamInfo, target: TargetInfo): SinkStatus | undefined {
  return sinks.find((sink) => sink.streamId === stream.id && sink.target === target.name);
}

export function cellTooltip(t: Translate, sink: SinkStatus, locale: string): string {
  const lines = [
    `${sink.mount} → ${sink.target}`,
    t(`sinkStates.${sink.state}`),
    sink.state === "mount_busy" ? t("sinks.mountBusyHint") : sinkErrorText(t, sink),
    sink.since ? t("sinks.since", { when: formatClock(sink.since, locale) }) : null,
    sink.reconnects > 0 ? t("sinks.reconnects", { count: sink.reconnects }) : null,
  ];
  return lines.filter((line): line is string => !!line).join("\n");
}

function Cell({ sink }: { sink: SinkStatus | undefined }) {
  const { t, locale } = useI18n();
  const state = sink?.state ?? "idle";
  const error = sink && sink.state !== "connected" ? sinkErrorText(t, sink) : null;
  return (
    <td className="matrix-cell">
      <Badge tone={sinkStateTone(state)} title={sink && cellTooltip(t, sink, locale)}>
        {t(`sinkStates.${state}`)}
      </Badge>
      {sink && sink.reconnects > 0 && (
        <p className="small-muted">{t("sinks.reconnects", { count: sink.reconnects })}</p>
      )}
      {error && (
        <div className="matrix-error-box">
          <p className="small-muted selectable ellipsis matrix-error" title={error}>
            {error}
          </p>
        </div>
      )}
    </td>
  );
}

export function StreamConnections({ sinks, streams, targets }: StreamConnectionsProps) {
  const { t } = useI18n();
  return (
    <Card title={t("sinks.title")} icon="server">
      {streams.length === 0 ? (
        <p className="muted-line">{t("sinks.empty")}</p>
      ) : (
        <div className="matrix-scroll">
          <table className="matrix">
            <thead>
              <tr>
                <th scope="col">{t("sinks.stream")}</th>
                {targets.map((target, i) => (
                  <th scope="col" key={`${i}-${target.name}`} className="mono selectable">
                    {target.name}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {streams.map((stream) => (
                <tr key={stream.id}>
                  <th scope="row">
                    <span className="matrix-stream selectable">{stream.name}</span>
                    <span className="matrix-rate">
                      {stream.bitrate}k {stream.format.toUpperCase()}
                    </span>
                  </th>
                  {targets.map((target, i) => (
                    <Cell key={`${i}-${target.name}`} sink={senderOf(sinks, stream, target)} />
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Card>
  );
}
