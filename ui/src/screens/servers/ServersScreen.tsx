import { useState } from "react";
import { commandApi, useAction, type ServerProfile, type Snapshot } from "../../bridge";
import { Badge, Button, Callout, Card, Switch } from "../../blocks";
import { useScreenTop } from "../../frame/screenScroll";
import { errorText, useI18n } from "../../i18n";
import { profileAddress } from "../../standalone";
import { sinkStateTone } from "../../common/sinkStateTone";
import { ProfileEditor } from "./ProfileEditor";
import { useSaveGuard } from "./saveGuard";
import "./servers.css";

type View = { kind: "list" } | { kind: "new" } | { kind: "edit"; profile: ServerProfile };

export interface ServersScreenProps {
  snapshot: Snapshot;
}

export function ServersScreen({ snapshot }: ServersScreenProps) {
  const { t } = useI18n();
  const profiles = snapshot.profiles ?? [];
  const [view, setView] = useState<View>(() => (profiles.length === 0 ? { kind: "new" } : { kind: "list" }));
  const toggle = useAction((profile: ServerProfile) => commandApi.saveProfile(profile));
  const guard = useSaveGuard(profiles);
  useScreenTop(view.kind === "edit" ? `edit:${view.profile.id}` : view.kind);

  if (view.kind !== "list") {
    const profile = view.kind === "edit" ? view.profile : null;
    return (
      <div className="servers-screen">
        <ProfileEditor
          key={profile?.id ?? "new"}
          profile={profile}
          onDone={(saved) => {
            if (saved) guard.expect(saved);
            setView({ kind: "list" });
          }}
          onDeleted={guard.expectGone}
        />
      </div>
    );
  }

  const add = (
    <Button size="sm" variant="primary" onClick={() => setView({ kind: "new" })}>
      {t("standalone.profiles.add")}
    </Button>
  );
  return (
    <div className="servers-screen">
      <p className="servers-intro">{t("standalone.profiles.intro")}</p>
      {toggle.error && <Callout tone="error">{errorText(t, toggle.error)}</Callout>}
      <Card title={t("standalone.profiles.title")} icon="server" aside={add}>
        {profiles.length === 0 ? (
          <p className="muted-line">{t("standalone.sinks.empty")}</p>
        ) : (
          <ul className="profile-list">
            {profiles.map((profile) => {
              const sink = snapshot.sinks.find((candidate) => candidate.profileId === profile.id);
              const address = profileAddress(profile);
              const held = guard.held(profile.id);
              return (
                <li key={profile.id} className="profile-row">
                  <Switch
                    checked={profile.enabled}
                    disabled={toggle.busy || held}
                    aria-label={t("standalone.profiles.enableLabel", { name: profile.name })}
                    onChange={(event) => void toggle.run({ ...profile, enabled: event.target.checked })}
                  />
                  <div className="profile-text">
                    <p className="profile-first">
                      <span className="profile-name ellipsis selectable">{profile.name}</span>
                      <Badge dot={false}>{t(`standalone.kind.${profile.kind}`)}</Badge>
                      <span className="profile-rate">{profile.bitrate}k</span>
                    </p>
                    <p className="profile-address mono ellipsis selectable" title={address}>
                      {address} ·{" "}
                      {profile.tls ? t("standalone.profiles.encrypted") : t("standalone.profiles.notEncrypted")}
                    </p>
                  </div>
                  {!profile.enabled ? (
                    <span className="profile-off">{t("standalone.profiles.off")}</span>
                  ) : (
                    sink &&
                    sink.state !== "idle" && (
                      <Badge tone={sinkStateTone(sink.state)}>{t(`sinkStates.${sink.state}`)}</Badge>
                    )
                  )}
                  <Button size="sm" disabled={held} onClick={() => setView({ kind: "edit", profile })}>
                    {t("standalone.profiles.edit")}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </Card>
      <p className="servers-hint">{t("standalone.profiles.liveHint")}</p>
    </div>
  );
}
