import type {
  CommandError,
  InputStatus,
  ServerProfile,
  SinkStatus,
  Snapshot,
  StreamInfo,
  TargetInfo,
  TitleStatus,
} from "../../bridge";

// Cards still to be built; each is named so its slot on the main screen can be seen and tested.
function StandIn({ name }: { name: string }) {
  return <div data-standin={name} />;
}

type OnError = (error: CommandError | null) => void;

export function ChannelSelect(_props: {
  snapshot: Snapshot;
  lock: "on_air" | "transition" | null;
  busy: boolean;
  onError: OnError;
}) {
  return <StandIn name="ChannelSelect" />;
}

export function InputCard(_props: { input: InputStatus; onError: OnError }) {
  return <StandIn name="InputCard" />;
}

export function MetadataCard(_props: { title: TitleStatus; onError: OnError }) {
  return <StandIn name="MetadataCard" />;
}

export function ServerConnections(_props: {
  sinks: SinkStatus[];
  profiles: ServerProfile[];
  onManage?: () => void;
}) {
  return <StandIn name="ServerConnections" />;
}

export function StreamConnections(_props: {
  sinks: SinkStatus[];
  streams: StreamInfo[];
  targets: TargetInfo[];
}) {
  return <StandIn name="StreamConnections" />;
}

