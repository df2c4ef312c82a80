import { act, waitFor } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, pageOver, renderIn, tearDown, type Page, type PageModules } from "./testing/fixtures";

// The animation frames, run by hand at chosen times.
let queue = new Map<number, FrameRequestCallback>();
let nextId = 1;
function runFrame(now: number) {
  const due = [...queue.values()];
  queue = new Map();
  due.forEach((callback) => callback(now));
}

const loud = { rmsDb: [-12, -14], peakDb: [-2, -6], gainReductionDb: 4.2, loudnessLufs: -15, agcGainDb: 1 };

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("LevelMeters", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  beforeEach(async () => {
    queue = new Map();
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      queue.set(nextId, callback);
      return nextId++;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => queue.delete(id));
    page = await pageOver();
  }, 30_000);
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    tearDown();
  });

  function mount(active: boolean) {
    let renders = 0;
    const { LevelMeters } = page.mods;
    const view = renderIn(
      page.mods,
      <Profiler id="meters" onRender={() => void (renders += 1)}>
        <LevelMeters active={active} />
      </Profiler>,
    );
    const el = (selector: string) => view.container.querySelector<HTMLElement>(selector)!;
    return { view, el, renders: () => renders };
  }

  it("draws 100 level events without rendering once, through transforms and text", async () => {
    const { el, renders } = mount(true);
    await act(flush);
    runFrame(performance.now());
    expect(queue.size).toBe(0); // nothing arrived yet: idle after one frame
    expect(el(".no-signal").style.visibility).toBe("visible");
    const before = renders();
    for (let i = 0; i < 100; i++) {
      page.shell.emit("levels", loud);
      runFrame(performance.now());
    }
    expect(renders()).toBe(before);
    expect(el(".meter-mask").style.transform).toBe("scaleX(0.033)");
    expect(el(".meter-hold-track").style.opacity).toBe("1");
    expect(el(".meter-hold").style.background).toBe("var(--error-500)");
    expect(el(".limiter-fill").style.transform).toBe("scaleX(0.350)");
    expect(el(".limiter-value").textContent).toBe("\u22124.2 dB");
    expect(el(".no-signal").style.visibility).toBe("hidden");
    // The rms keeps rising between records: the step timer asks for another frame.
    await waitFor(() => expect(queue.size).toBe(1), { timeout: 5000 });
  });

  it("the first record after the meters went idle lifts the rms one frame's share, not a long step's", async () => {
    let clock = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const { el } = mount(true);
    await act(flush);
    runFrame(clock);
    expect(queue.size).toBe(0);
    clock += 5000;
    page.shell.emit("levels", loud);
    runFrame(clock);
    // -60 dB + 0.6 of the 48 dB gap to the left channel's -12 dB: -31.2 dB, at 48 % of the bar.
    expect(el(".meter-veil").style.transform).toMatch(/^translateX\(48\.0%\) /);
  });

  it("shows the latest record after a burst, drawn in one frame", async () => {
    const { el } = mount(true);
    await act(flush);
    runFrame(performance.now());
    const burst = [-30, -20, -10, -2].map((peak, i) => ({
      ...loud,
      peakDb: [peak, peak - 4],
      gainReductionDb: i + 1.2,
    }));
    for (const levels of burst) page.shell.emit("levels", levels);
    expect(queue.size).toBe(1);
    runFrame(performance.now());
    expect(el(".meter-mask").style.transform).toBe("scaleX(0.033)");
    expect(el(".limiter-value").textContent).toBe("\u22124.2 dB");
  });

  it("draws nothing while the records repeat a silence at rest", async () => {
    const writer = new page.mods.StyleWriter();
    const { LevelMeters } = page.mods;
    renderIn(page.mods, <LevelMeters active={true} writer={writer} />);
    await act(flush);
    const silence = { rmsDb: [null, null], peakDb: [null, null], gainReductionDb: 0, loudnessLufs: null, agcGainDb: 0 };
    page.shell.emit("levels", silence);
    runFrame(performance.now());
    const writes = writer.writes;
    for (let i = 0; i < 20; i++) {
      page.shell.emit("levels", silence);
      expect(queue.size).toBe(0);
    }
    expect(writer.writes).toBe(writes);
  });

  it("a hidden document steps and draws nothing, and shows the latest record when shown again", async () => {
    let visibility: DocumentVisibilityState = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    const setVisibility = (next: DocumentVisibilityState) => {
      visibility = next;
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      const { el } = mount(true);
      await act(flush);
      runFrame(performance.now());
      page.shell.emit("levels", { ...loud, peakDb: [-30, -30] });
      expect(queue.size).toBe(1);
      setVisibility("hidden");
      expect(queue.size).toBe(0); // the frame asked for is withdrawn
      for (let i = 0; i < 5; i++) page.shell.emit("levels", loud);
      // Long enough for every step timer of a shown page to have run.
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(queue.size).toBe(0);
      expect(el(".meter-mask").style.transform).toBe("scaleX(1.000)"); // still the empty bar
      setVisibility("visible");
      expect(queue.size).toBe(1);
      runFrame(performance.now());
      expect(el(".meter-mask").style.transform).toBe("scaleX(0.033)");
      expect(el(".limiter-value").textContent).toBe("\u22124.2 dB");
    } finally {
      // Back to the prototype's own reading.
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("shows or hides No signal when the input changes while idle", async () => {
    const { view, el } = mount(true);
    await act(flush);
    runFrame(performance.now());
    expect(el(".no-signal").style.visibility).toBe("visible");
    const { LevelMeters } = page.mods;
    const { I18nProvider } = page.mods;
    view.rerender(
      <I18nProvider>
        <LevelMeters active={false} />
      </I18nProvider>,
    );
    expect(queue.size).toBe(1);
    runFrame(performance.now());
    expect(el(".no-signal").style.visibility).toBe("hidden");
  });

  it("stops drawing when removed, also for a late event", async () => {
    const { view } = mount(true);
    await act(flush);
    page.shell.emit("levels", loud);
    view.unmount();
    expect(queue.size).toBe(0);
    page.shell.emit("levels", loud);
    expect(queue.size).toBe(0);
  });
});
