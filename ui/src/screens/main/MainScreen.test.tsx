import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandError, Snapshot } from "../../bridge/types";
import { flush, pageOver, renderIn, snapshotOf, tearDown, type Page, type PageModules } from "./testing/fixtures";

// Each test loads the page's modules afresh, which is slow on a loaded machine.
describe("MainScreen", { timeout: 30_000 }, () => {
  let page: Page & { mods: PageModules };
  const handled = vi.fn();
  beforeEach(async () => {
    page = await pageOver({ get_release_notice: null });
    handled.mockClear();
    vi.useFakeTimers();
  }, 30_000);
  afterEach(() => {
    vi.useRealTimers();
    tearDown();
  });

  function mount(snapshot: Snapshot, events: { stopRequested?: boolean; shellError?: CommandError | null } = {}) {
    const { MainScreen, I18nProvider } = page.mods;
    const element = (snap: Snapshot, stopRequested = false, shellError: CommandError | null = null) => (
      <MainScreen
        snapshot={snap}
        stopRequested={stopRequested}
        shellError={shellError}
        onShellEventsHandled={handled}
      />
    );
    const view = renderIn(page.mods, element(snapshot, events.stopRequested, events.shellError ?? null));
    return (snap: Snapshot, stopRequested = false, shellError: CommandError | null = null) =>
      view.rerender(<I18nProvider>{element(snap, stopRequested, shellError)}</I18nProvider>);
  }
  const settle = () => act(flush);
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const goButton = () => screen.getByRole<HTMLButtonElement>("button", { name: /Go on air|Going on air/ });
  const answer = async (cmd: string, error?: string) => {
    const call = page.calls(cmd).at(-1)!;
    if (error === undefined) call.resolve("null");
    else call.reject(error);
    await settle();
  };

  it("keeps Going on air 4 s after a success whose snapshot never turns on air", async () => {
    mount(snapshotOf());
    fireEvent.click(goButton());
    await settle();
    expect(goButton().textContent).toBe("Going on air…");
    expect(goButton().disabled).toBe(true);
    await answer("go_on_air");
    await advance(3900);
    expect(goButton().textContent).toBe("Going on air…");
    await advance(100);
    expect(goButton().textContent).toBe("Go on air");
    expect(goButton().disabled).toBe(false);
  });

  it.each<[string, Partial<Snapshot>]>([
    ["the role", { role: "on_air", sending: true }],
    ["a handover", { transition: { id: "t1", state: "requested", yourPart: "take" } }],
  ])("clears the going flag at once on %s", async (_name, change) => {
    const update = mount(snapshotOf());
    fireEvent.click(goButton());
    await settle();
    await answer("go_on_air");
    update(snapshotOf(change));
    update(snapshotOf());
    expect(goButton().textContent).toBe("Go on air");
  });

  it("a failed go on air shows one toast for 10 s, a new error for 10 s again", async () => {
    mount(snapshotOf({ lastError: { code: "other", detail: "engine said so" } }));
    expect(screen.getByText("Something went wrong: engine said so")).toBeTruthy();
    fireEvent.click(goButton());
    await settle();
    await answer("go_on_air", '{"code":"on_air","detail":null}');
    expect(screen.getByRole("alert").textContent).toContain(
      "Stop broadcasting, or wait for the handover to finish, first.",
    );
    expect(screen.queryByText("Something went wrong: engine said so")).toBeNull();
    expect(goButton().textContent).toBe("Go on air");
    await advance(6000);
    fireEvent.click(goButton());
    await settle();
    expect(screen.queryByRole("alert")).toBeNull(); // a new action clears it
    await answer("go_on_air", '{"code":"other","detail":"again"}');
    await advance(9900);
    expect(screen.getByRole("alert").textContent).toContain("Something went wrong: again");
    await advance(100);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a second error while a toast shows replaces it and is shown for 10 s of its own", async () => {
    const update = mount(snapshotOf());
    fireEvent.click(goButton());
    await settle();
    await answer("go_on_air", '{"code":"on_air","detail":null}');
    await advance(6000);
    update(snapshotOf(), false, { code: "other", detail: "tray failed" });
    await settle();
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      expect.stringContaining("Something went wrong: tray failed"),
    ]);
    await advance(9900);
    expect(screen.getByRole("alert").textContent).toContain("Something went wrong: tray failed");
    await advance(100);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Dismiss clears the toast", async () => {
    mount(snapshotOf(), { shellError: { code: "other", detail: "tray failed" } });
    await settle();
    expect(handled).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each<[string, Snapshot["mode"], string, string]>([
    [
      "cloud",
      "korvale",
      "Stop broadcasting from this computer?",
      "The radio goes silent on Korvale until this computer or another device goes on air again. Stopping works even without internet.",
    ],
    [
      "standalone",
      "standalone",
      "Stop streaming to your servers?",
      "Listeners stop hearing this computer. Stopping works without internet, and the app stays stopped after a restart until you go on air again.",
    ],
  ])("Stop asks first (%s) and a confirmed stop calls local_stop", async (_name, mode, title, body) => {
    mount(snapshotOf({ mode, role: "on_air", sending: true }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.querySelector("h2")!.textContent).toBe(title);
    expect(dialog.querySelector("p")!.textContent).toBe(body);
    fireEvent.click(screen.getByRole("button", { name: "Stop broadcasting" }));
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(page.calls("local_stop")).toHaveLength(1);
  });

  it("a stop request opens the dialog, which goes when the role leaves on air and stays gone", async () => {
    const update = mount(snapshotOf({ role: "on_air", sending: true }), { stopRequested: true });
    await settle();
    expect(handled).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    update(snapshotOf({ role: "standby" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    update(snapshotOf({ role: "on_air", sending: true }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(page.calls("local_stop")).toHaveLength(0);
  });

  it("the last error is not repeated when it is the not-sending reason", () => {
    mount(
      snapshotOf({
        role: "on_air",
        sending: false,
        notSendingReason: "no_streams",
        lastError: { code: "no_streams" },
      }),
    );
    expect(screen.getAllByText(/This radio has no stream set up/)).toHaveLength(1);
  });

  it.each<[string, Snapshot["transition"], string | null]>([
    [
      "release",
      { id: "t", state: "requested", yourPart: "release" },
      "Handing over to another deviceAnother device was asked to go on air. This computer is closing its connections; the other one takes over right after.",
    ],
    [
      "take, waiting",
      { id: "t", state: "requested", yourPart: "take" },
      "Taking overWaiting for the device on air to stop. Nothing is forced: if it never confirms, stop it at its studio.",
    ],
    [
      "take, released",
      { id: "t", state: "released", yourPart: "take" },
      "Taking overThe other device has stopped; connecting to the servers.",
    ],
    ["someone else's", { id: "t", state: "requested", yourPart: "other" }, null],
  ])("hand-over: %s", (_name, transition, text) => {
    mount(snapshotOf({ transition }));
    expect(document.querySelector(".status-card .callout")?.textContent ?? null).toBe(text);
  });

  it("a blocker disables Go on air and describes it", () => {
    mount(snapshotOf({ goOnAirBlocker: "backend_unreachable" }));
    const button = goButton();
    expect(button.disabled).toBe(true);
    expect(document.getElementById(button.getAttribute("aria-describedby")!)!.textContent).toBe(
      "Cannot reach Korvale. Going on air needs the connection.",
    );
  });

  it("steps the on-air dot's ring while on air or connecting, holds it while hidden or for reduced motion", async () => {
    let visibility: DocumentVisibilityState = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    const setVisibility = (next: DocumentVisibilityState) => {
      visibility = next;
      document.dispatchEvent(new Event("visibilitychange"));
    };
    const motion = new EventTarget() as EventTarget & { matches: boolean };
    motion.matches = false;
    vi.stubGlobal("matchMedia", () => motion);
    const look = () => document.querySelector(".status-dot")!.getAttribute("data-pulse");
    const looks = async (count: number) => {
      const seen: (string | null)[] = [];
      for (let i = 0; i < count; i++) {
        await advance(400);
        seen.push(look());
      }
      return seen;
    };
    try {
      const update = mount(snapshotOf({ role: "on_air", sending: true }));
      expect(look()).toBe("0");
      expect(await looks(5)).toEqual(["1", "2", "3", "0", "1"]);
      setVisibility("hidden");
      expect(await looks(3)).toEqual(["1", "1", "1"]);
      setVisibility("visible");
      expect(await looks(2)).toEqual(["2", "3"]);
      motion.matches = true;
      motion.dispatchEvent(new Event("change"));
      expect(await looks(2)).toEqual(["3", "3"]);
      motion.matches = false;
      motion.dispatchEvent(new Event("change"));
      expect(await looks(1)).toEqual(["0"]);

      update(snapshotOf({ role: "standby" }));
      expect(document.querySelector(".onair-dot")).toBeNull();
      expect(await looks(2)).toEqual([null, null]);
      // Connecting pulses too, from the first look again.
      update(snapshotOf({ role: "on_air", sending: false, notSendingReason: null }));
      expect(document.querySelector(".onair-dot")).not.toBeNull();
      expect(look()).toBe("0");
      expect(await looks(1)).toEqual(["1"]);
    } finally {
      vi.unstubAllGlobals();
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("gives each card its slot in order", () => {
    const channels = [
      { slug: "main", name: "Main" },
      { slug: "plus", name: "Plus" },
    ];
    const cards = (mode: Snapshot["mode"]) => {
      mount(snapshotOf({ mode, channels, channel: channels[0]! }));
      const names = [...document.querySelectorAll(".card-title")].map((el) => el.textContent);
      tearDown();
      return names;
    };
    expect(cards("korvale")).toEqual(["Channel", "Levels", "Input", "Metadata", "Connections to the servers"]);
    expect(cards("standalone")).toEqual(["Levels", "Input", "Metadata", "Servers"]);
  });
});
