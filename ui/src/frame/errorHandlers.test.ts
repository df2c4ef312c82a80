import { afterEach, describe, expect, it } from "vitest";
import { flush, installFakeShell, removeFakeShell } from "../bridge/testing/fakeShell";

describe("window error reports", () => {
  afterEach(removeFakeShell);

  it.each<[string, () => Event, string]>([
    [
      "an uncaught error names its script and line",
      () =>
        new ErrorEvent("error", {
          message: "x is undefined",
          filename: "app://localhost/assets/index.js",
          lineno: 42,
          error: new TypeError("x is undefined"),
        }),
      "window error: x is undefined at app://localhost/assets/index.js:42",
    ],
    ["a rejected error gives its message", () => rejection(new Error("lost")), "unhandled rejection: lost"],
    [
      "any other reason gives its JSON text",
      () => rejection({ code: "other", detail: "<script>" }),
      'unhandled rejection: {"code":"other","detail":"<script>"}',
    ],
  ])("%s", async (_name, event, message) => {
    const shell = await installFakeShell();
    const target = new EventTarget() as unknown as Window;
    const { installErrorHandlers } = await import("./errorHandlers");
    installErrorHandlers(target);
    target.dispatchEvent(event());
    await flush();
    expect(shell.calls.map((call) => call.args)).toEqual([{ level: "error", message }]);
  });
});

function rejection(reason: unknown): Event {
  const event = new Event("unhandledrejection");
  Object.assign(event, { reason });
  return event;
}
