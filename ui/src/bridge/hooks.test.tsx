import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAction } from "./useAction";
import { flush, installFakeShell, removeFakeShell, type FakeShell } from "./testing/fakeShell";

const standby = { role: "standby", title: { current: null }, sinks: [] };
const onAir = { role: "on_air", title: { current: null }, sinks: [{ state: "connecting" }] };

describe("useSnapshot", () => {
  let shell: FakeShell;
  beforeEach(async () => {
    shell = await installFakeShell();
  });
  afterEach(removeFakeShell);

  it("listens before it asks, and an event that overtakes the answer wins", async () => {
    // The program pushes a change while its answer to "get_snapshot" is on the way.
    shell.onCall = (call) => {
      if (call.cmd === "get_snapshot") shell.emit("snapshot", onAir);
    };
    const { result } = renderHook(() => shell.bridge.useSnapshot());
    await act(flush);
    expect(result.current.snapshot).toEqual(onAir);
    await act(async () => {
      shell.calls[0]!.resolve(JSON.stringify(standby));
      await flush();
    });
    expect(result.current).toEqual({ snapshot: onAir, error: null });
  });

  it("keeps unchanged parts and the state itself when an equal snapshot arrives", async () => {
    const { result } = renderHook(() => shell.bridge.useSnapshot());
    await act(async () => {
      await flush();
      shell.calls[0]!.resolve(JSON.stringify(standby));
      await flush();
    });
    const first = result.current;
    act(() => shell.emit("snapshot", standby));
    expect(result.current).toBe(first);
    act(() => shell.emit("snapshot", onAir));
    expect(result.current.snapshot).toEqual(onAir);
    expect(result.current.snapshot!.title).toBe(first.snapshot!.title);
  });

  it("reports a failed first answer, and the next event clears it", async () => {
    const { result } = renderHook(() => shell.bridge.useSnapshot());
    await act(async () => {
      await flush();
      shell.calls[0]!.reject('{"code":"core_unavailable","detail":"the audio core is still starting"}');
      await flush();
    });
    expect(result.current).toEqual({
      snapshot: null,
      error: { code: "core_unavailable", detail: "the audio core is still starting" },
    });
    act(() => shell.emit("snapshot", standby));
    expect(result.current).toEqual({ snapshot: standby, error: null });
  });

  it("stops listening when the component goes away", async () => {
    const { result, unmount } = renderHook(() => shell.bridge.useSnapshot());
    await act(flush);
    unmount();
    shell.emit("snapshot", onAir);
    expect(result.current.snapshot).toBeNull();
  });
});

describe("useReleaseNotice", () => {
  let shell: FakeShell;
  beforeEach(async () => {
    shell = await installFakeShell();
  });
  afterEach(removeFakeShell);

  const notice = (version: string) => ({ version, currentVersion: "0.4.0", url: {} });

  it("takes the kept notice, then every announced one", async () => {
    const { result } = renderHook(() => shell.bridge.useReleaseNotice());
    await act(async () => {
      await flush();
      shell.calls[0]!.resolve(JSON.stringify(notice("0.5.0")));
      await flush();
    });
    expect(result.current).toEqual(notice("0.5.0"));
    act(() => shell.emit("release-available", notice("0.6.0")));
    expect(result.current).toEqual(notice("0.6.0"));
  });

  it("keeps an announcement that overtook the kept notice, and ignores a null or failed answer", async () => {
    const { result } = renderHook(() => shell.bridge.useReleaseNotice());
    await act(flush);
    act(() => shell.emit("release-available", notice("0.6.0")));
    await act(async () => {
      shell.calls[0]!.resolve(JSON.stringify(notice("0.5.0")));
      await flush();
    });
    expect(result.current).toEqual(notice("0.6.0"));

    const other = renderHook(() => shell.bridge.useReleaseNotice());
    await act(async () => {
      await flush();
      shell.calls[1]!.resolve("null");
      await flush();
    });
    expect(other.result.current).toBeNull();
  });
});

describe("useAction", () => {
  function held() {
    const runs: { resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
    const action = vi.fn(
      (_label: string) =>
        new Promise<string>((resolve, reject) => {
          runs.push({ resolve, reject });
        }),
    );
    return { runs, action };
  }

  it("stays busy until the last of two overlapping runs ends, whichever ends last", async () => {
    const { runs, action } = held();
    const onError = vi.fn();
    const { result } = renderHook(() => useAction(action, onError));
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = result.current.run("a");
      second = result.current.run("b");
    });
    expect(result.current.busy).toBe(true);
    await act(async () => {
      runs[0]!.reject('{"code":"on_air"}');
      await first;
    });
    expect(result.current.busy).toBe(true);
    expect(result.current.error).toEqual({ code: "on_air", detail: null });
    await act(async () => {
      runs[1]!.resolve("done");
      await second;
    });
    expect(result.current.busy).toBe(false);
    await expect(first).resolves.toEqual({ ok: false });
    await expect(second).resolves.toEqual({ ok: true, value: "done" });
    expect(onError.mock.calls).toEqual([[null], [null], [{ code: "on_air", detail: null }]]);
  });

  it("clears the previous error when a run starts", async () => {
    const { runs, action } = held();
    const { result } = renderHook(() => useAction(action));
    await act(async () => {
      const run = result.current.run("a");
      runs[0]!.reject(new Error("boom"));
      await run;
    });
    expect(result.current.error).toEqual({ code: "other", detail: "boom" });
    act(() => void result.current.run("b"));
    expect(result.current.error).toBeNull();
    expect(result.current.busy).toBe(true);
  });

  it("keeps run's identity and calls the latest action and onError", async () => {
    const { result, rerender } = renderHook(({ action, onError }) => useAction(action, onError), {
      initialProps: { action: async () => "old", onError: vi.fn() },
    });
    const run = result.current.run;
    const latestError = vi.fn();
    rerender({
      action: async () => {
        throw { code: "maintenance", detail: null };
      },
      onError: latestError,
    });
    expect(result.current.run).toBe(run);
    let outcome: unknown;
    await act(async () => {
      outcome = await run();
    });
    expect(outcome).toEqual({ ok: false });
    expect(latestError).toHaveBeenLastCalledWith({ code: "maintenance", detail: null });
  });
});
