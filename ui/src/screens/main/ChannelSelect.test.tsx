import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../bridge";
import type { ChannelCardProps } from "./ChannelSelect";
import { cardPage, tearDownCards, type CardPage } from "../testing/cardPage";
import { snapshotOf } from "./testing/fixtures";

// Counts the drawings of the card through the block it draws.
const cardDrawn = vi.hoisted(() => vi.fn());
vi.mock("../../blocks", async (original) => {
  const blocks = await original<typeof import("../../blocks")>();
  return {
    ...blocks,
    Card: (props: Parameters<typeof blocks.Card>[0]) => {
      cardDrawn();
      return blocks.Card(props);
    },
  };
});

const main = { slug: "main", name: "Ona" };
const plus = { slug: "plus", name: "Ona Plus" };

describe("ChannelSelect", () => {
  let page: CardPage;
  const onError = vi.fn();
  beforeEach(async () => {
    page = await cardPage();
    onError.mockClear();
  });
  afterEach(tearDownCards);

  function draw(changes: Partial<Snapshot>, lock: "on_air" | "transition" | null = null, busy = false) {
    const { ChannelSelect } = page.mods;
    const element = (next: Partial<Snapshot>) => (
      <ChannelSelect snapshot={snapshotOf(next)} lock={lock} busy={busy} onError={onError} />
    );
    const view = page.mount(element(changes));
    return { update: (next: Partial<Snapshot>) => view.update(element(next)) };
  }
  const select = () => screen.queryByRole<HTMLSelectElement>("combobox");
  const options = () =>
    [...select()!.options].map((option) => `${option.disabled ? "(off) " : ""}${option.value}=${option.text}`);
  const hint = () => document.getElementById(select()!.getAttribute("aria-describedby")!)!.textContent;

  it.each<[string, Partial<Snapshot>, boolean]>([
    ["one channel that is the current one", { channel: main, channels: [main] }, false],
    ["no current channel and one listed", { channel: null, channels: [main] }, false],
    ["two channels", { channel: main, channels: [main, plus] }, true],
    ["a current channel the radio removed", { channel: main, channels: [plus] }, true],
    ["two channels in standalone mode", { mode: "standalone", channel: main, channels: [main, plus] }, false],
  ])("is shown or not: %s", (_name, changes, shown) => {
    draw(changes);
    expect(select() !== null).toBe(shown);
  });

  it.each<[string, Partial<Snapshot>, string[], string]>([
    [
      "the current of two",
      { channel: main, channels: [main, plus] },
      ["main=Ona", "plus=Ona Plus"],
      "Each computer sends to one channel of the radio. Two computers can be on air at the same time on different channels.",
    ],
    [
      "a removed current channel, named from itself",
      { channel: main, channels: [plus] },
      ["(off) main=Ona", "plus=Ona Plus"],
      "This channel no longer exists. Choose another one.",
    ],
    [
      "no current channel",
      { channel: null, channels: [main, { slug: "night", name: "" }] },
      ["(off) =—", "main=Ona", "night=night"],
      "Each computer sends to one channel of the radio. Two computers can be on air at the same time on different channels.",
    ],
    [
      "a pending switch",
      { channel: main, channels: [main, plus], channelPending: "plus" },
      ["main=Ona", "plus=Ona Plus"],
      "Switching to Ona Plus… Going on air waits until Korvale confirms it.",
    ],
  ])("lists and hints for %s", (_name, changes, listed, text) => {
    draw(changes);
    expect(options()).toEqual(listed);
    expect(hint()).toBe(text);
  });

  it.each<["on_air" | "transition" | null, boolean, string | null]>([
    ["on_air", false, "Stop broadcasting to change the channel."],
    ["transition", false, "Wait for the handover to finish to change the channel."],
    [null, true, null],
  ])("is locked by %s (busy %s), the lock's hint before a pending switch's", (lock, busy, text) => {
    draw({ channel: main, channels: [main, plus], channelPending: "plus" }, lock, busy);
    expect(select()!.disabled).toBe(true);
    if (text !== null) expect(hint()).toBe(text);
  });

  it("shows the chosen channel while switching and snaps back when the switch is refused", async () => {
    draw({ channel: main, channels: [main, plus] });
    fireEvent.change(select()!, { target: { value: "plus" } });
    expect(select()!.value).toBe("plus");
    expect(select()!.disabled).toBe(true);
    expect(hint()).toBe("Switching to Ona Plus… Going on air waits until Korvale confirms it.");
    await page.settle();
    expect(page.calls("set_channel").map((call) => call.args)).toEqual([{ slug: "plus" }]);
    page.calls("set_channel")[0]!.reject(JSON.stringify({ code: "channel_change_on_air" }));
    await page.settle();
    expect(select()!.value).toBe("main");
    expect(select()!.disabled).toBe(false);
    expect(onError).toHaveBeenLastCalledWith({ code: "channel_change_on_air", detail: null });
  });

  it("does not redraw for inputs equal to the last ones", () => {
    const { ChannelCard } = page.mods;
    const card = (changes: Partial<ChannelCardProps>) => (
      <ChannelCard
        channel={main}
        channels={[main, plus]}
        pending={null}
        locked={null}
        busy={false}
        onError={onError}
        {...changes}
      />
    );
    const view = page.mount(card({}));
    cardDrawn.mockClear();
    view.update(card({ channel: { ...main }, channels: [{ ...main }, { ...plus }] }));
    expect(cardDrawn).not.toHaveBeenCalled();
    view.update(card({ pending: "plus" }));
    expect(cardDrawn).toHaveBeenCalled();
  });
});
