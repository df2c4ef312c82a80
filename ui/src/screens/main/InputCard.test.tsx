import { fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { InputDeviceInfo, InputState, InputStatus } from "../../bridge";
import { translator } from "../../i18n";
import { cardPage, tearDownCards, type Answers } from "../testing/cardPage";
import { inputChoices, lostInputText } from "./inputIds";

const t = translator("en");
const rec = (name: string, kind: InputDeviceInfo["kind"] | undefined, sampleRate: number | null = 48000) =>
  ({ name, isDefault: false, sampleRate, channels: 2, kind }) as InputDeviceInfo;
const list = [
  rec("Microphone", "input"),
  rec("Line In", "input", null),
  rec("loopback:Headphones", "loopback"),
  rec("app:mixxx", "application", 44100),
];
const shown = (device: string | null, records = list, os: string | null = null) => {
  const { groups, value } = inputChoices(t, records, device, os);
  return {
    value,
    groups: groups.map((group) => [
      group.title,
      ...group.options.map((o) => `${o.disabled ? "(off) " : ""}${o.label}`),
    ]),
  };
};

describe("the input choices", () => {
  it.each<[string, string | null, string, string[][]]>([
    [
      "a listed capture device",
      "Microphone",
      "Microphone",
      [
        ["Inputs", "Microphone · 48.0 kHz", "Line In"],
        ["What this computer plays", "Headphones"],
        ["One application", "mixxx"],
      ],
    ],
    [
      "a missing output device, still selected",
      "loopback:Speakers",
      "loopback:Speakers",
      [
        ["Inputs", "Microphone · 48.0 kHz", "Line In"],
        ["What this computer plays", "Speakers", "Headphones"],
        ["One application", "mixxx"],
      ],
    ],
    [
      "a missing application, not playing",
      "app:player",
      "app:player",
      [
        ["Inputs", "Microphone · 48.0 kHz", "Line In"],
        ["What this computer plays", "Headphones"],
        ["One application", "player (not playing now)", "mixxx"],
      ],
    ],
    [
      "a missing capture device: disabled, System default selected",
      "USB Mic",
      "",
      [
        ["Inputs", "(off) USB Mic", "Microphone · 48.0 kHz", "Line In"],
        ["What this computer plays", "Headphones"],
        ["One application", "mixxx"],
      ],
    ],
  ])("offers %s", (_name, device, value, groups) => {
    expect(shown(device)).toEqual({ value, groups });
  });

  it("offers only System default for an empty list and the default input", () => {
    expect(shown(null, [])).toEqual({ value: "", groups: [] });
  });

  it("groups a record without kind by its id, yet gives it a capture device's rate", () => {
    const records = [rec("app:obs", undefined, 48000), rec("loopback:HDMI", undefined, null)];
    expect(shown(null, records).groups).toEqual([
      ["What this computer plays", "HDMI"],
      ["One application", "obs · 48.0 kHz"],
    ]);
  });

  it.each<[string | null, boolean]>([
    ["windows 11", true],
    ["macOS 14", true],
    ["linux 6.1.0-28-amd64", false],
    ["Linux", false],
    [null, false],
  ])("marks the non-input groups as in testing for the os label %s: %s", (os, marked) => {
    const titles = shown(null, list, os).groups.map((group) => group[0]);
    expect(titles).toEqual(
      marked
        ? ["Inputs", "What this computer plays (in testing)", "One application (in testing)"]
        : ["Inputs", "What this computer plays", "One application"],
    );
  });

  it.each<[Partial<InputStatus>, string | null]>([
    [
      { device: "loopback:Speakers" },
      "Input lost: the output device Speakers is gone. Plug it back in or choose another one.",
    ],
    [{ device: "app:player" }, "Input lost: the sound of player cannot be captured."],
    [
      { device: "app:player", errorCode: "app_not_running" },
      "player is not running. Open it and the input reconnects on its own.",
    ],
    [{ device: "Microphone", errorCode: "device_unavailable" }, null],
    [{ device: null, errorCode: "capture_permission_denied" }, t("capture.errors.capture_permission_denied")],
  ])("says why %o was lost", (input, text) => {
    expect(lostInputText(t, { device: null, errorCode: null, ...input })).toBe(text);
  });
});

describe("InputCard", () => {
  afterEach(tearDownCards);
  const ok: InputStatus = { device: null, state: "ok", error: null, errorCode: null };

  async function open(answers: Answers = { get_app_info: null }) {
    const page = await cardPage(answers);
    const onError = vi.fn();
    const { InputCard } = page.mods;
    const view = page.mount(<InputCard input={ok} onError={onError} />);
    const update = (input: InputStatus) => view.update(<InputCard input={input} onError={onError} />);
    await page.settle();
    return { page, update, onError };
  }
  const refreshes = (page: Awaited<ReturnType<typeof cardPage>>) =>
    page.calls("list_input_devices").map((call) => call.args.refresh);
  const labels = () => [...screen.getByRole<HTMLSelectElement>("combobox").options].map((o) => o.text);

  it("lists on mount and on every state change, fresh unless the input is ok and was not lost", async () => {
    const { page, update } = await open();
    update({ ...ok, state: "lost" });
    update({ ...ok, state: "lost", error: "gone" });
    update({ ...ok, state: "opening" });
    update({ ...ok, state: "ok" });
    await page.settle();
    expect(refreshes(page)).toEqual([false, true, true, true]);
    expect(screen.getByRole("button", { name: "Refresh the list" })).toHaveProperty("disabled", true);
    for (const call of page.calls("list_input_devices")) call.resolve("[]");
    await page.settle();
    fireEvent.click(screen.getByRole("button", { name: "Refresh the list" }));
    await page.settle();
    expect(refreshes(page)).toEqual([false, true, true, true, true]);
  });

  // The list read while the sound server was away is empty, and so is the engine's cached one.
  it.each<[string, InputState[], boolean[]]>([
    ["lost, then working", ["lost", "ok"], [false, true, true]],
    ["lost, reopened, then working", ["lost", "opening", "ok"], [false, true, true, true]],
    ["reopened without a loss", ["opening", "ok"], [false, true, false]],
    ["working again after a fresh list", ["lost", "ok", "opening", "ok"], [false, true, true, true, false]],
  ])("%s: lists afresh where the engine's list may be stale", async (_name, states, expected) => {
    const { page, update } = await open();
    for (const state of states) {
      update({ ...ok, state });
      await page.settle();
    }
    expect(refreshes(page)).toEqual(expected);
  });

  it("applies answers in the order they arrive, a failure emptying the list silently", async () => {
    const { page, update, onError } = await open();
    update({ ...ok, state: "lost" });
    await page.settle();
    const [first, second] = page.calls("list_input_devices");
    second!.resolve(JSON.stringify([rec("Newer", "input", null)]));
    await page.settle();
    first!.resolve(JSON.stringify([rec("Older", "input", null)]));
    await page.settle();
    expect(labels()).toEqual(["System default", "Older"]);
    expect(screen.getByRole("button", { name: "Refresh the list" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Refresh the list" }));
    await page.settle();
    page.calls("list_input_devices")[2]!.reject(JSON.stringify({ code: "other", detail: "x" }));
    await page.settle();
    expect(labels()).toEqual(["System default"]);
    expect(screen.getByText("No input devices found")).toBeTruthy();
    expect(onError).not.toHaveBeenCalledWith(expect.objectContaining({ code: "other" }));
  });

  it("sends the system default as null and shows the chosen value while switching", async () => {
    const { page, update } = await open({ get_app_info: null, list_input_devices: list });
    update({ ...ok, device: "Microphone" });
    await page.settle();
    const select = screen.getByRole<HTMLSelectElement>("combobox");
    expect(select.value).toBe("Microphone");
    fireEvent.change(select, { target: { value: "" } });
    await page.settle();
    expect(select.value).toBe("");
    expect(select.disabled).toBe(true);
    expect(page.calls("set_input_device").map((call) => call.args)).toEqual([{ device: null }]);
    page.calls("set_input_device")[0]!.resolve("null");
    await page.settle();
    // Back to what the snapshot says until a new one arrives.
    expect(select.value).toBe("Microphone");
    expect(select.disabled).toBe(false);
  });
});
