import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LoudnessStatus } from "../../bridge/types";
import { flush, pageOver, renderIn, tearDown, type Page, type PageModules } from "./testing/fixtures";

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("LevellerControl", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  const onError = vi.fn();
  beforeEach(async () => {
    page = await pageOver({ set_loudness: null });
    onError.mockClear();
  }, 30_000);
  afterEach(() => {
    vi.useRealTimers();
    tearDown();
  });

  const on = (targetLufs: number): LoudnessStatus => ({ enabled: true, targetLufs, maxGainDb: 12 });
  function mount(loudness: LoudnessStatus | null) {
    const { LevellerControl, I18nProvider } = page.mods;
    const view = renderIn(page.mods, <LevellerControl loudness={loudness} onError={onError} />);
    const update = (next: LoudnessStatus | null) =>
      view.rerender(
        <I18nProvider>
          <LevellerControl loudness={next} onError={onError} />
        </I18nProvider>,
      );
    return { update };
  }
  const sent = () => page.calls("set_loudness").map((call) => call.args);
  const settle = () => act(flush);

  it("without leveller settings the switch is off and turning it on sends -16", async () => {
    mount(null);
    const toggle = screen.getByRole("switch");
    expect((toggle as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByRole("slider")).toBeNull();
    fireEvent.click(toggle);
    await settle();
    expect(sent()).toEqual([{ enabled: true, targetLufs: -16 }]);
  });

  it.each<[string, number, string, object[]]>([
    ["the preset in force sends nothing", -16, "Online", []],
    ["a preset within 0.05 sends nothing", -16.04, "Online", []],
    ["another preset sends it", -16, "Broadcast", [{ enabled: true, targetLufs: -23 }]],
  ])("%s", async (_name, target, preset, expected) => {
    mount(on(target));
    fireEvent.click(screen.getByRole("button", { name: new RegExp(preset) }));
    await settle();
    expect(sent()).toEqual(expected);
  });

  it("shows the preset in force pressed and the target with a real minus", () => {
    mount(on(-14));
    expect(screen.getByRole("button", { name: /Loud/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: /Online/ }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("slider").getAttribute("aria-valuetext")).toBe("\u221214 LUFS");
  });

  it("the target slider sends once at its release, outside or by key", async () => {
    mount(on(-16));
    const slider = screen.getByRole("slider");
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: "-20" } });
    fireEvent.change(slider, { target: { value: "-12" } });
    fireEvent.pointerUp(window);
    fireEvent.change(slider, { target: { value: "-13" } });
    fireEvent.keyUp(slider, { key: "ArrowLeft" });
    await settle();
    expect(sent()).toEqual([
      { enabled: true, targetLufs: -12 },
      { enabled: true, targetLufs: -13 },
    ]);
  });

  it("a refused target goes back to the one in force and reports the error", async () => {
    page.shell.onCall = (call) => call.reject('{"code":"invalid_input","detail":"target"}');
    mount(on(-16));
    const slider = screen.getByRole<HTMLInputElement>("slider");
    fireEvent.change(slider, { target: { value: "-10" } });
    fireEvent.blur(slider);
    await settle();
    expect(slider.value).toBe("-16");
    expect(onError).toHaveBeenLastCalledWith({ code: "invalid_input", detail: "target" });
  });

  it("switching off hides the target and the leveller gain but keeps Now", () => {
    const { update } = mount(on(-16));
    expect(screen.getByText("Leveller")).toBeTruthy();
    update({ ...on(-16), enabled: false });
    expect(screen.queryByRole("slider")).toBeNull();
    expect(screen.queryByText("Leveller")).toBeNull();
    expect(screen.getByText("Now", { exact: false })).toBeTruthy();
  });

  it("reads the loudness while levels come and gives up 1.5 s after the last", async () => {
    vi.useFakeTimers();
    mount(on(-16));
    await settle();
    const levels = { rmsDb: [-20, -20], peakDb: [-6, -6], gainReductionDb: 0, loudnessLufs: -16.24, agcGainDb: 2.35 };
    page.shell.emit("levels", levels);
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(screen.getByText("\u221216.2 LUFS")).toBeTruthy();
    expect(screen.getByText("+2.4 dB")).toBeTruthy();
    page.shell.emit("levels", { ...levels, loudnessLufs: null });
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(screen.getByText("No measurement yet")).toBeTruthy();
    page.shell.emit("levels", levels);
    await act(() => vi.advanceTimersByTimeAsync(1750));
    expect(screen.getByText("No measurement yet")).toBeTruthy();
    expect(screen.getByText("0.0 dB")).toBeTruthy();
  });
});
