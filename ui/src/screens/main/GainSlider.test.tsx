import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, pageOver, renderIn, tearDown, type Page, type PageModules } from "./testing/fixtures";

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("GainSlider", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  const onError = vi.fn();
  beforeEach(async () => {
    page = await pageOver({ set_gain_db: null });
    vi.useFakeTimers();
    onError.mockClear();
  }, 30_000);
  afterEach(() => {
    vi.useRealTimers();
    tearDown();
  });

  function mount(gainDb: number, synced = true) {
    const { GainSlider, I18nProvider } = page.mods;
    const view = renderIn(page.mods, <GainSlider gainDb={gainDb} synced={synced} onError={onError} />);
    const update = (next: number, nextSynced = true) =>
      view.rerender(
        <I18nProvider>
          <GainSlider gainDb={next} synced={nextSynced} onError={onError} />
        </I18nProvider>,
      );
    return { slider: screen.getByRole<HTMLInputElement>("slider"), update };
  }
  const sent = () => page.calls("set_gain_db").map((call) => call.args.gainDb);
  const badge = () => screen.queryByText("Pending");
  const settle = () => act(flush);

  it.each<[string, (slider: HTMLInputElement) => void, number[]]>([
    [
      "a drag released outside the slider sends once",
      (slider) => {
        fireEvent.pointerDown(slider);
        for (const value of ["2", "4", "6"]) fireEvent.change(slider, { target: { value } });
        fireEvent.pointerUp(window);
        fireEvent.pointerUp(window);
      },
      [6],
    ],
    [
      "a release on the slider sends once, the window's release adds nothing",
      (slider) => {
        fireEvent.pointerDown(slider);
        fireEvent.change(slider, { target: { value: "-4.5" } });
        fireEvent.pointerUp(slider);
      },
      [-4.5],
    ],
    [
      "three ArrowRight presses send three values",
      (slider) => {
        for (const value of ["0.5", "1", "1.5"]) {
          fireEvent.change(slider, { target: { value } });
          fireEvent.keyUp(slider, { key: "ArrowRight" });
        }
      },
      [0.5, 1, 1.5],
    ],
    [
      "a held key sends the value it reached",
      (slider) => {
        for (const value of ["0.5", "1", "1.5", "2"]) {
          fireEvent.keyDown(slider, { key: "ArrowRight" });
          fireEvent.change(slider, { target: { value } });
        }
        fireEvent.keyUp(slider, { key: "ArrowRight" });
      },
      [2],
    ],
    [
      "releasing on the starting value sends nothing",
      (slider) => {
        fireEvent.pointerDown(slider);
        fireEvent.change(slider, { target: { value: "3" } });
        fireEvent.change(slider, { target: { value: "0" } });
        fireEvent.pointerUp(slider);
        fireEvent.blur(slider);
      },
      [],
    ],
    [
      "leaving the slider after a release does not send the value again",
      (slider) => {
        fireEvent.pointerDown(slider);
        fireEvent.change(slider, { target: { value: "6" } });
        fireEvent.pointerUp(slider);
        fireEvent.blur(slider);
      },
      [6],
    ],
    [
      "a second key release on the value still waited on sends nothing",
      (slider) => {
        fireEvent.change(slider, { target: { value: "0.5" } });
        fireEvent.keyUp(slider, { key: "ArrowRight" });
        fireEvent.keyUp(slider, { key: "End" });
      },
      [0.5],
    ],
    [
      "other keys do not commit",
      (slider) => {
        fireEvent.change(slider, { target: { value: "5" } });
        fireEvent.keyUp(slider, { key: "Shift" });
      },
      [],
    ],
  ])("%s", async (_name, act_, expected) => {
    const { slider } = mount(0);
    act_(slider);
    await settle();
    expect(sent()).toEqual(expected);
    expect(badge() !== null).toBe(expected.length > 0);
  });

  it("a close enough snapshot confirms; without sync it stays pending", async () => {
    const { slider, update } = mount(0, true);
    fireEvent.change(slider, { target: { value: "-3" } });
    fireEvent.keyUp(slider, { key: "ArrowLeft" });
    await settle();
    update(-2.96, false);
    expect(badge()).not.toBeNull();
    update(-2.96, true);
    expect(badge()).toBeNull();
    expect(slider.value).toBe("-2.96"); // the gain in force, once confirmed
  });

  it("gives up 30 s after the last send and shows the gain in force", async () => {
    const { slider } = mount(1);
    fireEvent.change(slider, { target: { value: "4" } });
    fireEvent.keyUp(slider, { key: "ArrowRight" });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    fireEvent.change(slider, { target: { value: "5" } });
    fireEvent.keyUp(slider, { key: "ArrowRight" });
    await act(() => vi.advanceTimersByTimeAsync(29_000));
    expect(badge()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(badge()).toBeNull();
    expect(slider.value).toBe("1");
    expect(sent()).toEqual([4, 5]);
  });

  it("a failed send restores the slider and reports the error", async () => {
    page.shell.onCall = (call) => call.reject('{"code":"backend_unreachable","detail":"offline"}');
    const { slider } = mount(2);
    fireEvent.change(slider, { target: { value: "8" } });
    fireEvent.keyUp(slider, { key: "ArrowUp" });
    await settle();
    expect(badge()).toBeNull();
    expect(slider.value).toBe("2");
    expect(onError).toHaveBeenLastCalledWith({ code: "backend_unreachable", detail: "offline" });
  });

  it("a gain changed elsewhere moves the slider, but not during a drag", async () => {
    const { slider, update } = mount(0);
    update(3);
    expect(slider.value).toBe("3");
    fireEvent.pointerDown(slider);
    update(-6);
    expect(slider.value).toBe("3");
  });

  it("0 dB is disabled at exactly 0 and enabled while a change to 0 is pending", async () => {
    const first = mount(0);
    expect(screen.getByRole("button", { name: "0 dB" })).toHaveProperty("disabled", true);
    first.update(3);
    const reset = screen.getByRole("button", { name: "0 dB" });
    expect(reset).toHaveProperty("disabled", false);
    fireEvent.click(reset);
    await settle();
    expect(sent()).toEqual([0]);
    expect(first.slider.value).toBe("0");
    expect(reset).toHaveProperty("disabled", false);
  });

  it("writes the value with a real minus sign", () => {
    const { slider } = mount(-12);
    expect(slider.getAttribute("aria-valuetext")).toBe("\u221212.0 dB");
    fireEvent.change(slider, { target: { value: "3.5" } });
    expect(slider.getAttribute("aria-valuetext")).toBe("+3.5 dB");
  });
});
