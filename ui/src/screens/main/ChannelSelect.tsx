import { memo, useId, useState } from "react";
import { commandApi, useAction, type ChannelRef, type CommandError, type Snapshot } from "../../bridge";
import { Card, Spinner } from "../../blocks";
import { useI18n } from "../../i18n";
import "./cards.css";

export type ChannelLock = "on_air" | "transition" | null;

type Fields = Pick<Snapshot, "mode" | "channel" | "channels">;

/** Shown in cloud mode with a choice to make, or when the current channel is gone. */
export function channelCardShown({ mode, channel, channels }: Fields): boolean {
  if (mode === "standalone") return false;
  const list = channels ?? [];
  return list.length > 1 || (channel !== null && !list.some((entry) => entry.slug === channel.slug));
}

export interface ChannelCardProps {
  channel: ChannelRef | null;
  channels: ChannelRef[];
  pending: string | null;
  locked: ChannelLock;
  busy: boolean;
  onError: (error: CommandError | null) => void;
}

function ChannelCardView({ channel, channels, pending, locked, busy, onError }: ChannelCardProps) {
  const { t } = useI18n();
  const hintId = useId();
  const selectId = useId();
  const [chosen, setChosen] = useState("");
  const change = useAction((slug: string) => commandApi.setChannel(slug), onError);

  const currentSlug = channel?.slug ?? "";
  const shown = change.busy ? chosen : (pending ?? currentSlug);
  const listed = channels.some((entry) => entry.slug === shown);
  const switching = change.busy || (pending !== null && pending !== currentSlug);
  const nameOf = (slug: string) => {
    const entry = channels.find((candidate) => candidate.slug === slug);
    if (entry?.name) return entry.name;
    if (slug === currentSlug && channel?.name) return channel.name;
    return slug;
  };

  let hint: string;
  if (locked === "on_air") hint = t("channel.locked.on_air");
  else if (locked === "transition") hint = t("channel.locked.transition");
  else if (switching) hint = t("channel.switching", { name: nameOf(shown) });
  else if (!listed && channel !== null) hint = t("channel.removed");
  else hint = t("channel.hint");

  const choose = (slug: string) => {
    setChosen(slug);
    void change.run(slug);
  };

  return (
    <Card title={t("channel.title")} icon="broadcast" aside={switching ? <Spinner /> : undefined}>
      <label className="field-label" htmlFor={selectId}>
        {t("channel.label")}
      </label>
      <select
        id={selectId}
        className="select"
        value={shown}
        disabled={locked !== null || busy || change.busy}
        aria-describedby={hintId}
        onChange={(event) => choose(event.target.value)}
      >
        {!listed && (
          <option value={shown} disabled>
            {shown === "" ? "—" : nameOf(shown)}
          </option>
        )}
        {channels.map((entry) => (
          <option key={entry.slug} value={entry.slug}>
            {entry.name || entry.slug}
          </option>
        ))}
      </select>
      <p className="field-hint" id={hintId}>
        {hint}
      </p>
    </Card>
  );
}

function sameChannel(a: ChannelRef | null, b: ChannelRef | null): boolean {
  return a === b || (a !== null && b !== null && a.slug === b.slug && a.name === b.name);
}

function sameProps(a: ChannelCardProps, b: ChannelCardProps): boolean {
  return (
    sameChannel(a.channel, b.channel) &&
    a.channels.length === b.channels.length &&
    a.channels.every((entry, i) => sameChannel(entry, b.channels[i] ?? null)) &&
    a.pending === b.pending &&
    a.locked === b.locked &&
    a.busy === b.busy &&
    a.onError === b.onError
  );
}

/** Redrawn only when one of its inputs changes, not on every snapshot. */
export const ChannelCard = memo(ChannelCardView, sameProps);

export interface ChannelSelectProps {
  snapshot: Snapshot;
  lock: ChannelLock;
  busy: boolean;
  onError: (error: CommandError | null) => void;
}

export function ChannelSelect({ snapshot, lock, busy, onError }: ChannelSelectProps) {
  if (!channelCardShown(snapshot)) return null;
  return (
    <ChannelCard
      channel={snapshot.channel}
      channels={snapshot.channels ?? []}
      pending={snapshot.channelPending}
      locked={lock}
      busy={busy}
      onError={onError}
    />
  );
}
