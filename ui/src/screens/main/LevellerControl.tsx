import { memo, useEffect, useId, useRef, useState } from "react";
import { commandApi, useAction, type CommandError, type LoudnessStatus } from "../../bridge";
import { classNames, Switch } from "../../blocks";
import { useI18n, type TextKey } from "../../i18n";
import { formatGain, formatPlain, formatReading, formatTarget } from "./formats";
import { useLoudnessReading } from "./useLoudnessReading";
import { COMMIT_KEYS, SAME_WITHIN, useWindowPointerUp } from "./useWindowPointerUp";

const DEFAULTS: LoudnessStatus = { enabled: false, targetLufs: -16, maxGainDb: 12 };

const PRESETS: { name: TextKey; hint?: TextKey; lufs: number }[] = [
  { name: "loudness.preset.broadcast", hint: "loudness.preset.broadcastHint", lufs: -23 },
  { name: "loudness.preset.online", lufs: -16 },
  { name: "loudness.preset.loud", lufs: -14 },
];

export interface LevellerControlProps {
  loudness: LoudnessStatus | null | undefined;
  onError: (error: CommandError | null) => void;
}

export function LevellerControl({ loudness, onError }: LevellerControlProps) {
  const { t } = useI18n();
  const hintId = useId();
  const settings = loudness ?? DEFAULTS;
  const { enabled, targetLufs } = settings;
  const [displayed, setDisplayedState] = useState(targetLufs);
  const displayedRef = useRef(targetLufs);
  const dragging = useRef(false);
  const inForce = useRef(settings);
  inForce.current = settings;
  const apply = useAction((on: boolean, target: number) => commandApi.setLoudness(on, target), onError);

  const setDisplayed = (value: number) => {
    displayedRef.current = value;
    setDisplayedState(value);
  };

  const commit = (on: boolean, target: number) => {
    dragging.current = false;
    const now = inForce.current;
    if (on === now.enabled && Math.abs(target - now.targetLufs) < SAME_WITHIN) return;
    void apply.run(on, target).then((result) => {
      if (!result.ok) setDisplayed(inForce.current.targetLufs);
    });
  };

  useEffect(() => {
    if (!dragging.current) setDisplayed(targetLufs);
  }, [targetLufs]);
  useWindowPointerUp(() => {
    if (dragging.current) commit(inForce.current.enabled, displayedRef.current);
  });

  return (
    <div className="control leveller-control">
      <div className="control-head">
        <label className="control-label" htmlFor={`${hintId}-switch`}>
          {t("loudness.title")}
        </label>
        <Switch
          id={`${hintId}-switch`}
          checked={enabled}
          disabled={apply.busy}
          aria-describedby={hintId}
          onChange={(event) => commit(event.currentTarget.checked, displayedRef.current)}
        />
      </div>
      <p className="control-hint" id={hintId}>
        {t("loudness.hint")}
      </p>
      {enabled && (
        <>
          <div className="control-head">
            <span className="control-label">{t("loudness.target")}</span>
            <span className="control-value target-value tabular">{formatTarget(displayed)}</span>
          </div>
          <div className="presets" role="group" aria-label={t("loudness.presets")}>
            {PRESETS.map((preset) => {
              const pressed = Math.abs(preset.lufs - displayed) < SAME_WITHIN;
              return (
                <button
                  key={preset.lufs}
                  type="button"
                  className={classNames("preset", pressed && "preset-pressed")}
                  aria-pressed={pressed}
                  title={preset.hint && t(preset.hint)}
                  onClick={() => {
                    setDisplayed(preset.lufs);
                    commit(true, preset.lufs);
                  }}
                >
                  <span>{t(preset.name)}</span>
                  <span className="preset-value tabular">{formatPlain(preset.lufs)}</span>
                </button>
              );
            })}
          </div>
          <div className="slider-row">
            <span className="slider-end">{formatPlain(-24)}</span>
            <input
              type="range"
              className="gain"
              min={-24}
              max={-9}
              step={1}
              value={displayed}
              aria-label={t("loudness.target")}
              aria-valuetext={formatTarget(displayed)}
              onPointerDown={() => void (dragging.current = true)}
              onChange={(event) => setDisplayed(Number(event.currentTarget.value))}
              onPointerUp={(event) => commit(inForce.current.enabled, Number(event.currentTarget.value))}
              onKeyUp={(event) => {
                if (COMMIT_KEYS.has(event.key)) commit(inForce.current.enabled, Number(event.currentTarget.value));
              }}
              onBlur={() => commit(inForce.current.enabled, displayedRef.current)}
            />
            <span className="slider-end">{formatPlain(-9)}</span>
          </div>
        </>
      )}
      <LoudnessReadings enabled={enabled} />
    </div>
  );
}

// The only part of the control that follows the levels: it alone renders when the shown reading
// changes.
const LoudnessReadings = memo(function LoudnessReadings({ enabled }: { enabled: boolean }) {
  const { t } = useI18n();
  const reading = useLoudnessReading();
  return (
    <div className="readings">
      <span title={t("loudness.nowHint")}>
        {t("loudness.now")}{" "}
        {reading.lufs === null ? (
          <>
            <span aria-hidden="true">—</span>
            <span className="sr-only">{t("loudness.noReading")}</span>
          </>
        ) : (
          <span className="tabular">{formatReading(reading.lufs)}</span>
        )}
      </span>
      {enabled && (
        <span title={t("loudness.gainHint")}>
          {t("loudness.gain")} <span className="tabular">{formatGain(reading.gainDb)}</span>
        </span>
      )}
    </div>
  );
});
