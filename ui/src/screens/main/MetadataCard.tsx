import { useEffect, useId, useState, type FormEvent } from "react";
import { commandApi, useAction, type CommandError, type TitleSource, type TitleStatus } from "../../bridge";
import { Badge, Button, Card, TextField, type Tone } from "../../blocks";
import { useI18n } from "../../i18n";
import { fileNameOf } from "./fileNameOf";
import "./cards.css";

export const MANUAL_TITLE_LIMIT = 250;

const sourceTones: Record<TitleSource, Tone> = {
  manual: "accent",
  now_playing_file: "info",
  programme: "neutral",
  none: "neutral",
};

export interface MetadataCardProps {
  title: TitleStatus;
  onError: (error: CommandError | null) => void;
}

export function MetadataCard({ title, onError }: MetadataCardProps) {
  const { t } = useI18n();
  const fieldId = useId();
  const inForce = title.manual ?? "";
  const [text, setText] = useState(inForce);
  const [edited, setEdited] = useState(false);
  const act = useAction((work: () => Promise<unknown>) => work(), onError);

  // Untouched, the field follows the title in force; while typing, snapshots leave it alone.
  useEffect(() => {
    if (!edited) setText(inForce);
  }, [inForce, edited]);

  const canSet = edited && text.trim() !== inForce;
  const canClear = title.manual !== null || text !== "";

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSet) return;
    const trimmed = text.trim();
    setEdited(false);
    void act.run(() => commandApi.setManualTitle(trimmed === "" ? null : trimmed));
  };
  const clearTitle = () => {
    setText("");
    setEdited(false);
    void act.run(() => commandApi.setManualTitle(null));
  };
  const chooseFile = () =>
    void act.run(async () => {
      const path = await commandApi.pickNowplayingFile();
      if (path !== null) await commandApi.setNowplayingFile(path);
    });
  const clearFile = () => void act.run(() => commandApi.setNowplayingFile(null));

  const current = title.current || null;
  return (
    <Card title={t("meta.title")} icon="music">
      <div className="now-box">
        <div className="now-head">
          <span className="now-label">{t("meta.current")}</span>
          <Badge tone={sourceTones[title.source] ?? "neutral"}>{t(`meta.source.${title.source}`)}</Badge>
        </div>
        <p
          className={current ? "now-title ellipsis selectable" : "now-title none"}
          title={current ?? undefined}
          aria-live="polite"
        >
          {current ?? t("meta.none")}
        </p>
      </div>

      <form className="meta-form" onSubmit={submit}>
        <label className="field-label" htmlFor={fieldId}>
          {t("meta.manual")}
        </label>
        <div className="field-row">
          <TextField
            id={fieldId}
            className="grow"
            value={text}
            maxLength={MANUAL_TITLE_LIMIT}
            placeholder={t("meta.manualPlaceholder")}
            onChange={(event) => {
              setText(event.target.value.slice(0, MANUAL_TITLE_LIMIT));
              setEdited(true);
            }}
          />
          <Button type="submit" variant="primary" disabled={!canSet}>
            {t("meta.set")}
          </Button>
          <Button disabled={!canClear} onClick={clearTitle}>
            {t("meta.clear")}
          </Button>
        </div>
      </form>

      <p className="field-label">{t("meta.file")}</p>
      <div className="field-row">
        {title.nowplayingFile ? (
          <span className="file-box mono ellipsis selectable grow" title={title.nowplayingFile}>
            {fileNameOf(title.nowplayingFile)}
          </span>
        ) : (
          <span className="file-box none grow">{t("meta.fileNone")}</span>
        )}
        <Button onClick={chooseFile}>{t("meta.choose")}</Button>
        <Button disabled={!title.nowplayingFile} onClick={clearFile}>
          {t("meta.clear")}
        </Button>
      </div>
      <p className="field-hint">{t("meta.fileHint")}</p>

      <div className="programme-row">
        <span>{t("meta.programme")}</span>
        {title.programme ? (
          <span className="programme ellipsis selectable" title={title.programme}>
            {title.programme}
          </span>
        ) : (
          <span className="programme tertiary">{t("meta.programmeNone")}</span>
        )}
      </div>
      <p className="meta-footnote">{t("meta.priority")}</p>
    </Card>
  );
}
