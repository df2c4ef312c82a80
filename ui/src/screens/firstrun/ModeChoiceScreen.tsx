import type { ReactNode } from "react";
import { commandApi, useAction, type Mode } from "../../bridge";
import { Callout, Icon, Logo, Spinner } from "../../blocks";
import { errorText, useI18n } from "../../i18n";
import { FirstRunFrame } from "./FirstRunFrame";

function ModeOption(props: { icon: ReactNode; title: string; body: string; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="mode-option" disabled={props.disabled} onClick={props.onClick}>
      <span className="mode-option-icon">{props.icon}</span>
      <span>
        <span className="mode-option-title">{props.title}</span>
        <span className="mode-option-body">{props.body}</span>
      </span>
    </button>
  );
}

export function ModeChoiceScreen() {
  const { t } = useI18n();
  const action = useAction((mode: Mode) => commandApi.setMode(mode));
  return (
    <FirstRunFrame title={t("standalone.mode.title")} subtitle={t("standalone.mode.subtitle")}>
      <div className="mode-options">
        <ModeOption
          icon={<Logo size={20} />}
          title={t("standalone.mode.korvaleTitle")}
          body={t("standalone.mode.korvaleBody")}
          disabled={action.busy}
          onClick={() => void action.run("korvale")}
        />
        <ModeOption
          icon={<Icon name="server" />}
          title={t("standalone.mode.standaloneTitle")}
          body={t("standalone.mode.standaloneBody")}
          disabled={action.busy}
          onClick={() => void action.run("standalone")}
        />
      </div>
      {action.busy && (
        <div className="firstrun-status" role="status">
          <Spinner />
        </div>
      )}
      {action.error && <Callout tone="error">{errorText(t, action.error)}</Callout>}
    </FirstRunFrame>
  );
}
