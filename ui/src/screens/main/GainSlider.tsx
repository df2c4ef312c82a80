import { useCallback, useEffect, useId, useRef, useState } from "react";
import { commandApi, useAction, type CommandError } from "../../bridge";
import { Badge, Button } from "../../blocks";
import { useI18n } from "../../i18n";
import { formatGain } from "./formats";
import { COMMIT_KEYS, SAME_WITHIN, useWindowPointerUp } from "./useWindowPointerUp";

export const GIVE_UP_MS = 30_000;

export interface GainSliderProps {
  gainDb: number;
  synced: boolean;
  onError: (error: CommandError | null) => void;
}

export function GainSlider({ gainDb, synced, onError }: GainSliderProps) {
  const { t } = useI18n();
  const hintId = useId();
  const [displayed, setDisplayedState] = useState(gainDb);
  const [sent, setSentState] = useState<number | null>(null);
  const displayedRef = useRef(gainDb);
  const sentRef = useRef<number | null>(null);
  const dragging = useRef(false);
  const giveUp = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gainRef = useRef(gainDb);
  gainRef.current = gainDb;
  const send = useAction((value: number) => commandApi.setGainDb(value), onError);

  const setDisplayed = (value: number) => {
    displayedRef.current = value;
    setDisplayedState(value);
  };
  const setSent = useCallback((value: number | null) => {
    sentRef.current = value;
    setSentState(value);
    if (value === null && giveUp.current !== null) {
      clearTimeout(giveUp.current);
      giveUp.current = null;
    }
  }, []);

  const commit = (value: number) => {
    dragging.current = false;
    if (Math.abs(value - (sentRef.current ?? gainRef.current)) < SAME_WITHIN) return;
    setSent(value);
    if (giveUp.current !== null) clearTimeout(giveUp.current);
    giveUp.current = setTimeout(() => setSent(null), GIVE_UP_MS);
    void send.run(value).then((result) => {
      if (result.ok || sentRef.current !== value) return;
      setSent(null);
      setDisplayed(gainRef.current);
    });
  };

  const confirmed = sent !== null && Math.abs(gainDb - sent) < SAME_WITHIN && synced;
  useEffect(() => {
    if (confirmed) setSent(null);
  }, [confirmed, setSent]);
  useEffect(() => {
    if (sent === null && !dragging.current) setDisplayed(gainDb);
  }, [gainDb, sent]);
  useEffect(
    () => () => {
      if (giveUp.current !== null) clearTimeout(giveUp.current);
    },
    [],
  );
  useWindowPointerUp(() => {
    if (dragging.current) commit(displayedRef.current);
  });

  const pending = sent !== null && !confirmed;
  const valueText = formatGain(displayed);
  return (
    <div className="control gain-control">
      <div className="control-head">
        <span className="control-label">{t("gain.title")}</span>
        {pending && (
          <Badge tone="warning" title={t("gain.pendingHint")}>
            {t("gain.pending")}
          </Badge>
        )}
        <span className="control-value tabular" aria-hidden="true">
          {valueText}
        </span>
      </div>
      <div className="slider-row">
        <span className="slider-end">-30</span>
        <input
          type="range"
          className="gain"
          min={-30}
          max={20}
          step={0.5}
          value={displayed}
          aria-label={t("gain.title")}
          aria-valuetext={valueText}
          aria-describedby={pending ? hintId : undefined}
          onPointerDown={() => void (dragging.current = true)}
          onChange={(event) => setDisplayed(Number(event.currentTarget.value))}
          onPointerUp={(event) => commit(Number(event.currentTarget.value))}
          onKeyUp={(event) => {
            if (COMMIT_KEYS.has(event.key)) commit(Number(event.currentTarget.value));
          }}
          onBlur={() => commit(displayedRef.current)}
        />
        <span className="slider-end">+20</span>
        <Button
          variant="ghost"
          size="sm"
          title={t("gain.reset")}
          disabled={displayed === 0 && !pending}
          onClick={() => {
            setDisplayed(0);
            commit(0);
          }}
        >
          0 dB
        </Button>
      </div>
      {pending && (
        <span className="sr-only" id={hintId}>
          {t("gain.pendingHint")}
        </span>
      )}
    </div>
  );
}
