import { useCallback, useEffect, useRef, useState } from "react";
import {
  commandApi,
  eventApi,
  unlistenOnCleanup,
  useAppInfo,
  useSnapshot,
  type CommandError,
  type UsageStatus,
} from "../bridge";
import { Spinner } from "../blocks";
import { useI18n } from "../i18n";
import { MainScreen } from "../screens/main/MainScreen";
import { EngineFailure } from "./EngineFailure";
import { Header } from "./Header";
import { askConsentOf, chooseView, initialScreen, startErrorOf, type Screen } from "./screenChoice";
import { shellLabels } from "./shellLabels";
import { ServersScreen } from "../screens/servers/ServersScreen";
import { ScreenTopProvider, useFrameScroll } from "./screenScroll";
import { StateProbe } from "./StateProbe";
import { LoginScreen, ModeChoiceScreen, UsageConsentScreen } from "../screens/firstrun";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { useTheme } from "./theme";
import "./frame.css";

export function App() {
  const { t } = useI18n();
  const state = useSnapshot();
  const info = useAppInfo();
  const [themePref, setThemePref] = useTheme();
  const [screen, setScreen] = useState<Screen>(initialScreen);
  const [stopRequested, setStopRequested] = useState(false);
  const [shellError, setShellError] = useState<CommandError | null>(null);
  const [usage, setUsage] = useState<UsageStatus | null>(null);
  const { snapshot } = state;
  const scroller = useRef<HTMLDivElement>(null);
  const screenTop = useCallback(() => {
    if (scroller.current !== null) scroller.current.scrollTop = 0;
  }, []);

  useEffect(() => {
    const stop = unlistenOnCleanup(
      eventApi.requestStop(() => {
        setScreen("main");
        setStopRequested(true);
      }),
    );
    const error = unlistenOnCleanup(
      eventApi.shellError((next) => {
        setScreen("main");
        setShellError(next);
      }),
    );
    return () => {
      stop();
      error();
    };
  }, []);

  useEffect(() => {
    commandApi.setShellLabels(shellLabels(t)).catch(() => {});
  }, [t]);

  useEffect(() => {
    let active = true;
    commandApi.usageStatsStatus().then(
      (answer) => {
        if (active) setUsage(answer);
      },
      () => {
        if (active) setUsage(null);
      },
    );
    return () => {
      active = false;
    };
  }, [screen]);

  const onShellEventsHandled = useCallback(() => {
    setStopRequested(false);
    setShellError(null);
  }, []);
  const openServers = useCallback(() => setScreen("servers"), []);
  const goMain = useCallback(() => setScreen("main"), []);

  const startError = startErrorOf(info, state, shellError);
  const choice = { screen, snapshot, startError, usage, stopRequested, shellError };
  const view = chooseView(choice);
  const standalone = snapshot?.mode === "standalone";
  useFrameScroll(view, scroller);

  let content;
  switch (view) {
    case "settings":
      content = (
        <SettingsScreen
          snapshot={snapshot}
          info={info}
          themePref={themePref}
          setThemePref={setThemePref}
          onOpenServers={standalone ? openServers : undefined}
        />
      );
      break;
    case "servers":
      content = snapshot && <ServersScreen snapshot={snapshot} />;
      break;
    case "engineFailure":
      content = startError && <EngineFailure error={startError} info={info} />;
      break;
    case "loading":
      content = (
        <p className="loading-line" role="status">
          <Spinner />
          {t("common.loading")}
        </p>
      );
      break;
    case "consent":
      content = <UsageConsentScreen onDone={(consent) => setUsage({ available: true, consent })} />;
      break;
    case "modeChoice":
      content = <ModeChoiceScreen />;
      break;
    case "login":
      content = <LoginScreen deviceName={snapshot?.deviceName || info?.deviceName || ""} />;
      break;
    case "main":
      content = snapshot && (
        <MainScreen
          snapshot={snapshot}
          stopRequested={stopRequested}
          shellError={shellError}
          onShellEventsHandled={onShellEventsHandled}
          onOpenServers={openServers}
        />
      );
      break;
  }

  return (
    <div className="app" data-view={view} data-consent={askConsentOf(choice) || undefined}>
      <Header screen={screen} snapshot={snapshot} onBack={goMain} onSettings={() => setScreen("settings")} />
      <div className="app-screen" ref={scroller}>
        <ScreenTopProvider value={screenTop}>{content}</ScreenTopProvider>
      </div>
      <StateProbe state={state} />
    </div>
  );
}
