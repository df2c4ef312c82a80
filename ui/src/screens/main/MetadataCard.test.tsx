import { fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TitleStatus } from "../../bridge";
import { cardPage, tearDownCards, type Answers } from "../testing/cardPage";
import { fileNameOf } from "./fileNameOf";

describe("fileNameOf", () => {
  it.each([
    ["C:\\Playout\\now.txt", "now.txt"],
    ["/home/studio/now playing.txt", "now playing.txt"],
    ["/srv/playout/", "playout"],
    ["C:\\Playout\\\\", "Playout"],
    ["///", "///"],
  ])("names %s as %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

const none: TitleStatus = { current: null, source: "none", manual: null, nowplayingFile: null, programme: null };

describe("MetadataCard", () => {
  afterEach(tearDownCards);

  async function open(title: TitleStatus, answers: Answers = { set_manual_title: null, set_nowplaying_file: null }) {
    const page = await cardPage(answers);
    const onError = vi.fn();
    const { MetadataCard } = page.mods;
    const view = page.mount(<MetadataCard title={title} onError={onError} />);
    return {
      page,
      onError,
      update: (next: TitleStatus) => view.update(<MetadataCard title={next} onError={onError} />),
    };
  }
  const field = () => screen.getByPlaceholderText<HTMLInputElement>("Artist - Song");
  const button = (name: string, index = 0) => screen.getAllByRole("button", { name })[index] as HTMLButtonElement;
  const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
  const sentTitles = (page: Awaited<ReturnType<typeof cardPage>>) =>
    page.calls("set_manual_title").map((call) => call.args.title);

  it.each<[string | null, string, boolean, boolean]>([
    [null, "", false, false],
    [null, "  ", false, true],
    [null, "News", true, true],
    ["News", " News ", false, true],
    ["News", "Weather", true, true],
    ["News", "", true, true],
  ])("with the title %s in force and %j typed, Set is %s and Clear %s", (manual, text, set, clear) => {
    return open({ ...none, manual, current: manual }).then(() => {
      if (text !== "" || manual !== null) type(text);
      expect([button("Set").disabled, button("Clear").disabled]).toEqual([!set, !clear]);
    });
  });

  it("clears the title in force with blanks and Enter, and does nothing so without one", async () => {
    const { page } = await open({ ...none, manual: "News", current: "News", source: "manual" });
    type("   ");
    fireEvent.submit(field().form!);
    await page.settle();
    expect(sentTitles(page)).toEqual([null]);
    tearDownCards();

    const other = await open(none);
    type("   ");
    fireEvent.submit(field().form!);
    await other.page.settle();
    expect(sentTitles(other.page)).toEqual([]);
  });

  it("sends the trimmed title, then follows the one in force, while typing ignoring snapshots", async () => {
    const { page, update } = await open(none);
    type("Morning ");
    update({ ...none, manual: "Other" });
    expect(field().value).toBe("Morning ");
    fireEvent.click(button("Set"));
    await page.settle();
    expect(sentTitles(page)).toEqual(["Morning"]);
    // Not edited any more: the title in force, and the sent one once a snapshot carries it.
    expect(field().value).toBe("Other");
    update({ ...none, manual: "Morning" });
    expect(field().value).toBe("Morning");
  });

  it("refuses a 251st character", async () => {
    await open(none);
    expect(field().maxLength).toBe(250);
    type("x".repeat(251));
    expect(field().value).toHaveLength(250);
  });

  it("picks a file and sets it in one run; a cancelled pick sets nothing and says nothing", async () => {
    const { page, onError } = await open(none, { set_nowplaying_file: null });
    fireEvent.click(button("Choose…"));
    await page.settle();
    page.calls("pick_nowplaying_file")[0]!.resolve(JSON.stringify("C:\\Playout\\now.txt"));
    await page.settle();
    expect(page.calls("set_nowplaying_file").map((call) => call.args.path)).toEqual(["C:\\Playout\\now.txt"]);

    fireEvent.click(button("Choose…"));
    await page.settle();
    page.calls("pick_nowplaying_file")[1]!.resolve("null");
    await page.settle();
    expect(page.calls("set_nowplaying_file")).toHaveLength(1);
    expect(onError.mock.calls.every(([error]) => error === null)).toBe(true);
  });

  it("shows the file by name with its path as tooltip, and the title source", async () => {
    await open({ ...none, nowplayingFile: "C:\\Playout\\now.txt", current: "Song", source: "now_playing_file" });
    const file = screen.getByText("now.txt");
    expect(file.getAttribute("title")).toBe("C:\\Playout\\now.txt");
    expect(screen.getByText("From the now-playing file")).toBeTruthy();
    expect(button("Clear", 1).disabled).toBe(false);
  });

  it("shows None and No title without a title", async () => {
    await open(none);
    expect(screen.getByText("None")).toBeTruthy();
    expect(screen.getByText("No title")).toBeTruthy();
  });
});
