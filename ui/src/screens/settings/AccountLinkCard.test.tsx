import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudStatus } from "../../bridge/types";
import { flush, screenPage, tearDownPage, type ScreenPage } from "../firstrun/testing/page";
import { cloudErrorText } from "./cloudErrorText";
import { minutesLeft } from "./LinkCodePanel";
import { translator } from "../../i18n";

const load = () => import("./AccountLinkCard");
type Mods = Awaited<ReturnType<typeof load>>;

function status(changes: Partial<CloudStatus> = {}): CloudStatus {
  return {
    state: "unlinked",
    userCode: null,
    verificationUrl: null,
    verificationUrlComplete: null,
    expiresAt: null,
    email: null,
    lastOk: null,
    lastError: null,
    mode: "standalone",
    ...changes,
  };
}

describe("cloudErrorText and minutesLeft", () => {
  const t = translator("en");
  it.each([
    ["its own text", { code: "link_denied" }, "The link was refused from the Korvale account."],
    ["its own text with the detail", { code: "backend", detail: "503" }, "Korvale answered with an error: 503"],
    ["its own text without the detail", { code: "storage" }, "The link could not be saved on this computer: "],
    [
      "the general text",
      { code: "core_unavailable" },
      "The audio engine did not start. Restart the app; if it keeps failing, send the log file to Korvale support.",
    ],
    ["an unknown code with detail", { code: "weird", detail: "boom" }, "Something went wrong: boom"],
    ["an unknown code without detail", { code: "weird" }, "Something went wrong: weird"],
  ])("gives %s", (_name, error, text) => {
    expect(cloudErrorText(t, error)).toBe(text);
  });

  const now = Date.parse("2026-05-01T10:00:00Z");
  it.each([
    ["90 s ahead", "2026-05-01T10:01:30Z", 1],
    ["30 s ahead", "2026-05-01T10:00:30Z", 0],
    ["past", "2026-05-01T09:59:30Z", -1],
    ["missing", null, null],
    ["unreadable", "soon", null],
  ])("minutes for %s", (_name, at, minutes) => {
    expect(minutesLeft(at, now)).toBe(minutes);
  });
});

describe("AccountLinkCard", { timeout: 30_000 }, () => {
  let page: ScreenPage<Mods>;
  beforeEach(async () => {
    page = await screenPage(load);
  }, 30_000);
  afterEach(() => {
    vi.useRealTimers();
    tearDownPage();
  });

  const mount = () => page.mount(({ AccountLinkCard }) => <AccountLinkCard />);
  const shown = async (s: CloudStatus) => {
    mount();
    await page.answer("cloud_status", s);
  };
  const card = () => screen.getByRole("region", { name: /Korvale account/ });
  const badge = () => card().querySelector(".badge")!;

  it("draws nothing before a status, and an event before the answer wins", async () => {
    mount();
    await act(flush);
    expect(document.querySelector(".card")).toBeNull();
    page.calls("cloud_status")[0]!.reject('{"code":"core_unavailable","detail":null}');
    await act(flush);
    expect(document.querySelector(".card")).toBeNull();
    act(() => page.shell.emit("cloud", status({ state: "linked", email: "a@b.cat" })));
    await act(flush);
    expect(badge().textContent).toBe("a@b.cat");
  });

  it("ignores a cloud_status answer that comes after an event", async () => {
    mount();
    await act(flush);
    act(() => page.shell.emit("cloud", status({ state: "revoked" })));
    await page.answer("cloud_status", status());
    expect(screen.getByText("Removed from the account")).toBeTruthy();
  });

  it.each<[string, Partial<CloudStatus>, string, RegExp, boolean]>([
    [
      "linked with an error, standalone",
      { mode: "standalone" },
      "tone-warning",
      /Not in contact with Korvale yet/,
      true,
    ],
    ["linked with an error, cloud mode", { mode: "korvale" }, "tone-neutral", /Paused while/, false],
  ])("%s", async (_name, changes, tone, line, errorShown) => {
    await shown(status({ state: "linked", email: "a@b.cat", lastError: { code: "backend_unreachable" }, ...changes }));
    expect(badge().className).toContain(tone);
    expect(within(card()).getByText(line)).toBeTruthy();
    expect(within(card()).queryByText(/Cannot reach Korvale/) !== null).toBe(errorShown);
  });

  it("revoked outside standalone: Link again is disabled, Forget unlinks at once", async () => {
    await shown(status({ state: "revoked", mode: "korvale", email: "a@b.cat", lastError: { code: "link_denied" } }));
    expect(within(card()).getByText(/removed from the Korvale account a@b.cat/)).toBeTruthy();
    expect(within(card()).queryByText(/refused/)).toBeNull();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Link again" }).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Forget" }));
    await act(flush);
    expect(page.calls("cloud_unlink")).toHaveLength(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it.each<[string, Partial<CloudStatus>, string]>([
    ["cloud mode", { mode: "korvale" }, "This computer is managed from Korvale Studio."],
    ["no mode", { mode: null }, "Available when this computer sends to your own server."],
  ])("unlinked in %s explains why", async (_name, changes, text) => {
    await shown(status(changes));
    expect(within(card()).getByText(new RegExp(text))).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("unlinked: the link action shows its run and its failure, and the unlink_offline text", async () => {
    await shown(status({ lastError: { code: "unlink_offline" } }));
    expect(within(card()).getByText(/Remove the computer from the dashboard too/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Link to a Korvale account" }));
    await act(flush);
    const asking = screen.getByRole<HTMLButtonElement>("button", { name: "Asking for a code…" });
    expect(asking.disabled).toBe(true);
    await page.fail("cloud_link_start", "rate_limited");
    expect(within(card()).getByText("Too many attempts. Try again in a minute.")).toBeTruthy();
    expect(within(card()).queryByText(/Remove the computer/)).toBeNull();
  });

  it("asks before unlinking and closes the question whatever the outcome", async () => {
    await shown(status({ state: "linked" }));
    fireEvent.click(screen.getByRole("button", { name: "Unlink" }));
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Unlink" }));
    await act(flush);
    expect(page.calls("cloud_unlink")).toHaveLength(1);
    expect(within(dialog).getByRole<HTMLButtonElement>("button", { name: "Cancel" }).disabled).toBe(true);
    await page.fail("cloud_unlink", "backend", "500");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(within(card()).getByText("Korvale answered with an error: 500")).toBeTruthy();
  });

  describe("linking", () => {
    const linking = (changes: Partial<CloudStatus> = {}) =>
      status({
        state: "linking",
        userCode: "WDJB-MJHT",
        verificationUrl: "https://dash.invalid/link",
        verificationUrlComplete: "https://dash.invalid/link",
        ...changes,
      });

    it.each([
      ["the same complete address", "https://dash.invalid/link", "Sign in and enter this code:"],
      ["a pre-filled address", "https://dash.invalid/link?c=WDJB", "Sign in and check that the page shows this code:"],
    ])("with %s shows and copies it", async (_name, complete, step) => {
      const writes: string[] = [];
      Object.assign(navigator, { clipboard: { writeText: (text: string) => (writes.push(text), Promise.resolve()) } });
      await shown(linking({ verificationUrlComplete: complete }));
      expect(screen.getByText(step)).toBeTruthy();
      expect(screen.getByText(complete).tagName).toBe("SPAN");
      const [copyAddress, copyCode] = screen.getAllByRole("button", { name: "Copy" });
      fireEvent.click(copyAddress!);
      fireEvent.click(copyCode!);
      await act(flush);
      expect(writes).toEqual([complete, "WDJB-MJHT"]);
    });

    it("counts the minutes down every second", async () => {
      vi.useFakeTimers({ now: Date.parse("2026-05-01T10:00:00Z") });
      await shown(linking({ expiresAt: "2026-05-01T10:01:30Z" }));
      expect(screen.getByText("The code expires in 1 min.")).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(31_000));
      expect(screen.getByText("The code expires in less than a minute.")).toBeTruthy();
    });

    it("each copy keeps its own 1.5 s: the label returns when the first ends", async () => {
      vi.useFakeTimers();
      Object.assign(navigator, { clipboard: { writeText: () => Promise.resolve() } });
      await shown(linking());
      const copy = () => screen.getAllByRole("button", { name: /^(Copy|Copied)$/ })[1]!;
      fireEvent.click(copy());
      await act(flush);
      expect(copy().textContent).toBe("Copied");
      await act(() => vi.advanceTimersByTimeAsync(1000));
      fireEvent.click(copy());
      await act(flush);
      await act(() => vi.advanceTimersByTimeAsync(500));
      expect(copy().textContent).toBe("Copy");
    });

    it("a failed copy changes nothing; Cancel runs the cancel", async () => {
      Object.assign(navigator, { clipboard: { writeText: () => Promise.reject(new Error("denied")) } });
      await shown(linking());
      fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]!);
      await act(flush);
      expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(2);
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await act(flush);
      expect(page.calls("cloud_link_cancel")).toHaveLength(1);
      expect(screen.getByRole<HTMLButtonElement>("button", { name: "Cancel" }).disabled).toBe(true);
    });
  });
});
