import { act } from "@testing-library/react";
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
    expect(queue.size).toBe(1);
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
