import { outsideShell, type Snapshot } from "../bridge";
import { Button, Icon, Logo } from "../blocks";
import { useI18n } from "../i18n";
import type { Screen } from "./screenChoice";

export interface HeaderProps {
  screen: Screen;
  snapshot: Snapshot | null;
  onBack: () => void;
  onSettings: () => void;
}

export function Header({ screen, snapshot, onBack, onSettings }: HeaderProps) {
  const { t } = useI18n();
  const main = screen === "main";
  const title =
    screen === "settings" ? t("settings.title") : screen === "servers" ? t("standalone.profiles.title") : t("app.name");
  const subtitle = !main
    ? null
    : snapshot?.mode === "standalone"
      ? t("standalone.header.subtitle")
      : (snapshot?.radio?.name ?? null);
  return (
    <header className="app-header">
      {main ? (
        <Logo size={28} />
      ) : (
        <Button variant="ghost" size="sm" aria-label={t("common.back")} onClick={onBack}>
          <Icon name="chevronLeft" />
          {t("common.back")}
        </Button>
      )}
      <div className="app-titles">
        <h1 className="app-title ellipsis">{title}</h1>
        {subtitle !== null && <p className="app-subtitle ellipsis">{subtitle}</p>}
      </div>
      {outsideShell && __KORVALE_MOCK__ && <span className="mock-badge mono">mock</span>}
      {main && (
        <Button
          variant="ghost"
          size="sm"
          aria-label={t("common.settings")}
          title={t("common.settings")}
          onClick={onSettings}
        >
          <Icon name="gear" />
        </Button>
      )}
    </header>
  );
}
