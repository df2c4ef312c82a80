import { memo, useEffect, useLayoutEffect, useRef } from "react";
import { eventApi, unlistenOnCleanup } from "../../bridge";
import { useI18n } from "../../i18n";
import {
  initialLatest,
  initialMeterState,
  latestFrom,
  RISE_FRAME_S,
  step,
  type ChannelView,
  type LatestLevels,
  type MeterView,
} from "./meterStep";
import { StyleWriter } from "./styleCache";

const TICKS = [-48, -36, -24, -12, -6, 0];

interface ChannelElements {
  mask: HTMLDivElement | null;
  veil: HTMLDivElement | null;
  hold: HTMLDivElement | null;
  holdMark: HTMLDivElement | null;
}

interface Elements {
  channels: [ChannelElements, ChannelElements];
  limiterFill: HTMLDivElement | null;
  limiterText: HTMLSpanElement | null;
  noSignal: HTMLDivElement | null;
}

// Fixed digits, so that float noise never makes a new value to write.
const share = (percent: number) => (Math.max(0, percent) / 100).toFixed(3);
const at = (percent: number) => `${percent.toFixed(1)}%`;

function drawChannel(writer: StyleWriter, elements: ChannelElements, view: ChannelView) {
  writer.set(elements.mask, "transform", `scaleX(${share(100 - view.peakPos)})`);
  writer.set(elements.veil, "transform", `translateX(${at(view.rmsPos)}) scaleX(${share(view.peakPos - view.rmsPos)})`);
  writer.set(elements.hold, "transform", `translateX(${at(view.holdPos)})`);
  writer.set(elements.hold, "opacity", view.holdShown ? "1" : "0");
  writer.set(elements.holdMark, "background", view.holdRed ? "var(--error-500)" : "var(--fg-2)");
}

function draw(writer: StyleWriter, elements: Elements, view: MeterView, active: boolean) {
  drawChannel(writer, elements.channels[0], view.channels[0]);
  drawChannel(writer, elements.channels[1], view.channels[1]);
  writer.set(elements.limiterFill, "transform", `scaleX(${share(view.limiterFill)})`);
  writer.text(elements.limiterText, view.limiterText);
  writer.set(elements.noSignal, "visibility", active && !view.signal ? "visible" : "hidden");
}

export interface LevelMetersProps {
  active: boolean;
  // For measuring: counts the style writes of each frame.
  writer?: StyleWriter;
}

// The engine sends levels every 50 ms. The meters step on each record and draw the latest step in
// the next animation frame, so the page draws at the records' rate, not the screen's, and a view
// that did not change is not drawn at all. When records stop, the bars fall on a timer every
// FALL_STEP_MS until they rest. A hidden document steps and draws nothing.
export const FALL_STEP_MS = 50;
// A record later than this gets a step of its own in between.
const LATE_MS = 65;

const sameView = (a: MeterView | null, b: MeterView) => a !== null && JSON.stringify(a) === JSON.stringify(b);

// Drawn once; afterwards only the step timer and animation frames touch the page, never a React render.
export const LevelMeters = memo(function LevelMeters({ active, writer: givenWriter }: LevelMetersProps) {
  const { t } = useI18n();
  const elements = useRef<Elements>({
    channels: [
      { mask: null, veil: null, hold: null, holdMark: null },
      { mask: null, veil: null, hold: null, holdMark: null },
    ],
    limiterFill: null,
    limiterText: null,
    noSignal: null,
  });
  const meter = useRef<{ redraw: () => void; active: boolean }>({ redraw: () => {}, active });

  useLayoutEffect(() => {
    meter.current.active = active;
  }, [active]);

  useEffect(() => {
    const writer = givenWriter ?? new StyleWriter();
    let latest: LatestLevels = initialLatest();
    let state = initialMeterState(performance.now());
    // The view waiting for the next frame, and the one the page shows.
    let pending: MeterView | null = null;
    let shown: MeterView | null = null;
    let drawnActive: boolean | null = null;
    let frame: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let alive = true;

    const hidden = () => document.visibilityState === "hidden";
    const stopTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const onFrame = () => {
      frame = null;
      const view = pending ?? shown;
      pending = null;
      if (view === null) return;
      draw(writer, elements.current, view, meter.current.active);
      shown = view;
      drawnActive = meter.current.active;
    };
    const requestFrame = () => {
      if (alive && frame === null && !hidden()) frame = requestAnimationFrame(onFrame);
    };
    const stepLater = (delay: number) => {
      stopTimer();
      timer = setTimeout(() => {
        timer = null;
        stepNow();
      }, delay);
    };
    function stepNow() {
      if (!alive || hidden()) return;
      const now = performance.now();
      const result = step(state, latest, now);
      state = result.state;
      if (!sameView(pending ?? shown, result.view)) pending = result.view;
      if (pending !== null) requestFrame();
      if (result.keepRunning) stepLater(now - latest.arrivedAt < LATE_MS ? LATE_MS : FALL_STEP_MS);
      else stopTimer();
    }
    const onVisibility = () => {
      if (hidden()) {
        stopTimer();
        if (frame !== null) cancelAnimationFrame(frame);
        frame = null;
        return;
      }
      // Falling from where the bars stood when the page went away, not from its hidden time.
      state = { ...state, previousFrame: performance.now() };
      stepNow();
    };
    const handle = meter.current;
    handle.redraw = () => {
      if (drawnActive !== meter.current.active) requestFrame();
    };
    const unlisten = unlistenOnCleanup(
      eventApi.levels((levels) => {
        const now = performance.now();
        // A record that wakes the resting meters moves them by one frame's step, not by the
        // time they rested.
        if (timer === null) state = { ...state, previousFrame: now - RISE_FRAME_S * 1000 };
        latest = latestFrom(levels, now);
        stepNow();
      }),
    );
    document.addEventListener("visibilitychange", onVisibility);
    stepNow();
    return () => {
      alive = false;
      handle.redraw = () => {};
      unlisten();
      document.removeEventListener("visibilitychange", onVisibility);
      stopTimer();
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    };
  }, [givenWriter]);

  useEffect(() => {
    meter.current.redraw();
  }, [active]);

  const row = (index: 0 | 1, label: string) => {
    const refs = elements.current.channels[index];
    return (
      <div className="meter-row">
        <span className="meter-label mono">{label}</span>
        <div className="meter-bar">
          <div className="meter-mask" ref={(el) => void (refs.mask = el)} />
          <div className="meter-veil" ref={(el) => void (refs.veil = el)} />
          <div className="meter-hold-track" ref={(el) => void (refs.hold = el)}>
            <div className="meter-hold" ref={(el) => void (refs.holdMark = el)} />
          </div>
        </div>
      </div>
    );
  };

  return (
    <div className="meters">
      <div role="img" aria-label={t("levels.title")} className="meter-group">
        {row(0, t("levels.left"))}
        {row(1, t("levels.right"))}
        <div className="meter-scale mono" aria-hidden="true">
          {TICKS.map((tick) => (
            <span key={tick} style={{ left: `${((tick + 60) / 60) * 100}%` }}>
              {tick}
            </span>
          ))}
        </div>
      </div>
      <div className="limiter-row">
        <span className="limiter-label">{t("levels.limiter")}</span>
        <div className="limiter-track" aria-hidden="true">
          <div className="limiter-fill" ref={(el) => void (elements.current.limiterFill = el)} />
        </div>
        <span className="limiter-value tabular" ref={(el) => void (elements.current.limiterText = el)}>
          0.0 dB
        </span>
      </div>
      <div className="no-signal" ref={(el) => void (elements.current.noSignal = el)}>
        {t("levels.noSignal")}
      </div>
    </div>
  );
});
