import { describe, expect, it, vi } from "vitest";

describe("getBridge outside the program in a development or test build", () => {
  it("loads one mock bridge once, however many ask while it loads", async () => {
    vi.resetModules();
    const { getBridge, invokeCommand, outsideShell } = await import("./index");
    expect(outsideShell).toBe(true);
    const first = getBridge();
    expect(getBridge()).toBe(first);
    const snapshot = await invokeCommand<{ loggedIn: boolean; mode: string }>("get_snapshot");
    expect(snapshot).toMatchObject({ loggedIn: false, mode: "korvale" });
    await expect(invokeCommand("no_such_command")).rejects.toEqual({
      code: "other",
      detail: "mock: unknown command no_such_command",
    });
  });
});
