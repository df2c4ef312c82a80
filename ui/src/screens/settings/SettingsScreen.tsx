import { useEffect, useId, useState } from "react";
import {
  commandApi,
  useAction,
  type AppInfo,
  type CommandError,
  type Mode,
  type ReleaseNotice,
  type Snapshot,
  type UsageStatus,
} from "../../bridge";
import { Button, Callout, Card, ConfirmDialog, Spinner, Switch } from "../../blocks";
import { privacyUrl } from "../../config";
import type { ThemePref } from "../../frame/theme";
import { LANGS, errorText, isLang, useI18n } from "../../i18n";
import { ReleaseNoticeBanner } from "../../common/ReleaseNoticeBanner";
import { AccountLinkCard } from "./AccountLinkCard";
import { FolderRow, SettingsRow } from "./SettingsRow";
import "./settings.css";

export interface SettingsScreenProps {
  snapshot: Snapshot | null;
  info: AppInfo | null;
  themePref: ThemePref;
  setThemePref: (pref: ThemePref) => void;
  onOpenServers?: () => void;
}

const THEMES = [
  ["system", "settings.themeSystem"],
  ["light", "settings.themeLight"],
  ["dark", "settings.themeDark"],
] as const;

// Not asked yet is undefined; an answer without a newer release is null.
type ReleaseAnswer = ReleaseNotice | null | undefined;

export function SettingsScreen({ snapshot, info, themePref, setThemePref, onOpenServers }: SettingsScreenProps) {
  const { t, lang, setLang } = useI18n();
  const [error, setError] = useState<CommandError | null>(null);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [usage, setUsage] = useState<UsageStatus | null>(null);
  const [release, setRelease] = useState<ReleaseAnswer>(undefined);
  const [modeConfirm, setModeConfirm] = useState(false);
  const [logoutConfirm, setLogoutConfirm] = useState(false);
  const autostartAction = useAction((on: boolean) => commandApi.setAutostart(on), setError);
  const logout = useAction(() => commandApi.logout(), setError);
  const check = useAction(() => commandApi.checkRelease(), setError);
  const modeAction = useAction((mode: Mode) => commandApi.setMode(mode), setError);
  const usageAction = useAction((consent: boolean) => commandApi.setUsageStats(consent), setError);
  const ids = { autostart: useId(), lang: useId(), theme: useId(), usage: useId(), switchBusy: useId() };

  useEffect(() => {
    let active = true;
    commandApi.getAutostart().then(
      (on) => active && setAutostart(on),
      () => {},
    );
    commandApi.usageStatsStatus().then(
      (status) => active && setUsage(status),
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);

  const busy = snapshot?.busy === true;
  const mode = snapshot?.mode ?? null;
  const standalone = mode === "standalone";
  const target: Mode = standalone ? "korvale" : "standalone";
  const radioName = snapshot?.radio?.name ?? "";

  const changeAutostart = async (on: boolean) => {
    setAutostart(on);
    if (!(await autostartAction.run(on)).ok) setAutostart(!on);
  };
  const changeUsage = async (consent: boolean) => {
    if (usage === null) return;
    const before = usage;
    setUsage({ ...usage, consent });
    if (!(await usageAction.run(consent)).ok) setUsage(before);
  };
  const checkNow = async () => {
    const result = await check.run();
    if (result.ok) setRelease(result.value);
  };
  const switchMode = async () => {
    await modeAction.run(target);
    setModeConfirm(false);
  };
  const confirmLogout = async () => {
    await logout.run();
    setLogoutConfirm(false);
  };

  const deviceName = snapshot?.deviceName || info?.deviceName || "—";
  const backendUrl = info ? info.backendUrl : (snapshot?.backend.url ?? "—");
  return (
    <div className="settings">
      {error && <Callout tone="error">{errorText(t, error)}</Callout>}

      <Card title={t("settings.general")}>
        <div className="settings-stack">
          <div>
            <SettingsRow label={t("settings.startAtLogin")} htmlFor={ids.autostart}>
              <Switch
                id={ids.autostart}
                checked={autostart === true}
                disabled={autostart === null}
                onChange={(event) => void changeAutostart(event.target.checked)}
              />
            </SettingsRow>
            <p className="muted small">{t("settings.startAtLoginHint")}</p>
          </div>
          <SettingsRow label={t("settings.language")} htmlFor={ids.lang}>
            <select
              id={ids.lang}
              className="settings-select"
              value={lang}
              onChange={(event) => isLang(event.target.value) && setLang(event.target.value)}
            >
              {LANGS.map((code) => (
                <option key={code} value={code}>
                  {t(`language.${code}`)}
                </option>
              ))}
            </select>
          </SettingsRow>
          <SettingsRow label={t("settings.theme")} htmlFor={ids.theme}>
            <select
              id={ids.theme}
              className="settings-select"
              value={themePref}
              onChange={(event) => setThemePref(event.target.value as ThemePref)}
            >
              {THEMES.map(([value, key]) => (
                <option key={value} value={value}>
                  {t(key)}
                </option>
              ))}
            </select>
          </SettingsRow>
          {usage?.available === true && (
            <div>
              <SettingsRow label={t("usage.share")} htmlFor={ids.usage}>
                <Switch
                  id={ids.usage}
                  checked={usage.consent === true}
                  disabled={usageAction.busy}
                  onChange={(event) => void changeUsage(event.target.checked)}
                />
              </SettingsRow>
              <p className="muted small">
                {t("usage.settingsHint")} <span className="mono selectable break-anywhere">{privacyUrl(lang)}</span>
              </p>
            </div>
          )}
        </div>
      </Card>

      {snapshot && (
        <Card title={t("standalone.settings.mode")}>
          <div className="settings-stack">
            <SettingsRow label={t("standalone.settings.mode")}>
              {t(
                mode === "standalone"
                  ? "standalone.settings.modeStandalone"
                  : mode === "korvale"
                    ? "standalone.settings.modeKorvale"
                    : "standalone.settings.modeNone",
              )}
            </SettingsRow>
            {standalone && (
              <SettingsRow label={t("standalone.settings.servers")}>
                <span className="settings-inline">
                  {t("standalone.settings.serversCount", { count: snapshot.profiles?.length ?? 0 })}
                  {onOpenServers && (
                    <Button size="sm" onClick={onOpenServers}>
                      {t("standalone.sinks.manage")}
                    </Button>
                  )}
                </span>
              </SettingsRow>
            )}
            {mode !== null && (
              <div>
                <Button
                  disabled={busy || modeAction.busy}
                  aria-describedby={busy ? ids.switchBusy : undefined}
                  onClick={() => setModeConfirm(true)}
                >
                  {t(standalone ? "standalone.settings.switchToKorvale" : "standalone.settings.switchToStandalone")}
                </Button>
                {busy && (
                  <p className="muted small" id={ids.switchBusy}>
                    {t("standalone.settings.switchBusy")}
                  </p>
                )}
              </div>
            )}
          </div>
        </Card>
      )}

      <Card title={t("settings.device")}>
        <div className="settings-stack">
          <SettingsRow label={t("settings.deviceName")}>
            <span className="mono selectable break-anywhere">{deviceName}</span>
          </SettingsRow>
          {snapshot?.radio && (
            <div>
              <SettingsRow label={t("settings.radio")}>{snapshot.radio.name}</SettingsRow>
              {standalone && snapshot.loggedIn && (
                <p className="muted small settings-right">
                  {t("standalone.settings.korvaleKept", { radio: snapshot.radio.name })}
                </p>
              )}
            </div>
          )}
          <SettingsRow label={t("settings.backend")}>
            <span className="mono small selectable break-anywhere">{backendUrl}</span>
          </SettingsRow>
        </div>
      </Card>

      <AccountLinkCard />

      <Card title={t("settings.updates")}>
        <div className="settings-stack">
          <div className="settings-inline spread">
            <span>{release === null ? t("settings.upToDate") : `${t("settings.version")} ${info?.version ?? ""}`}</span>
            <Button size="sm" disabled={check.busy} onClick={() => void checkNow()}>
              {check.busy && <Spinner />}
              {t(check.busy ? "settings.checking" : "settings.checkNow")}
            </Button>
          </div>
          {release && <ReleaseNoticeBanner notice={release} allowLater={false} />}
        </div>
      </Card>

      <Card title={t("settings.about")}>
        <div className="settings-stack">
          <SettingsRow label={t("settings.version")}>
            <span className="selectable">{info ? `${info.version} (${info.gitSha})` : "—"}</span>
          </SettingsRow>
          <SettingsRow label={t("settings.os")}>{info?.os || "—"}</SettingsRow>
          <SettingsRow label={t("settings.crashReports")}>
            {t(info?.crashReports ? "settings.on" : "settings.off")}
          </SettingsRow>
          {info && (
            <>
              <FolderRow label={t("settings.dataDir")} path={info.dataDir} />
              <FolderRow label={t("settings.logDir")} path={info.logDir} />
            </>
          )}
        </div>
      </Card>

      <Card title={t("settings.account")}>
        <div className="settings-stack">
          {snapshot?.loggedIn && (
            <div className="settings-divided">
              <Button disabled={busy} onClick={() => setLogoutConfirm(true)}>
                {t("settings.logout")}
              </Button>
              {busy && <p className="muted small">{t("settings.logoutBusy")}</p>}
            </div>
          )}
          <div>
            <Button variant="ghost" onClick={() => void commandApi.quitApp()}>
              {t("settings.quit")}
            </Button>
            <p className="muted small">
              {t(info && !info.trayAvailable ? "settings.quitHintNoTray" : "settings.quitHint")}
            </p>
          </div>
        </div>
      </Card>

      <ConfirmDialog
        open={modeConfirm && !busy}
        title={t(
          target === "standalone"
            ? "standalone.settings.switchTitleStandalone"
            : "standalone.settings.switchTitleKorvale",
        )}
        body={t(
          target === "standalone"
            ? "standalone.settings.switchBodyStandalone"
            : "standalone.settings.switchBodyKorvale",
        )}
        confirmLabel={t(
          target === "standalone" ? "standalone.settings.switchToStandalone" : "standalone.settings.switchToKorvale",
        )}
        cancelLabel={t("common.cancel")}
        busy={modeAction.busy}
        onConfirm={() => void switchMode()}
        onCancel={() => setModeConfirm(false)}
      />
      <ConfirmDialog
        open={logoutConfirm && !busy}
        title={t("settings.logoutConfirmTitle")}
        body={t("settings.logoutConfirmBody", { radio: radioName })}
        confirmLabel={t("settings.logout")}
        cancelLabel={t("common.cancel")}
        busy={logout.busy}
        onConfirm={() => void confirmLogout()}
        onCancel={() => setLogoutConfirm(false)}
      />
    </div>
  );
}
