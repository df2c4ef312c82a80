import { describe, expect, it } from "vitest";
import { toCommandError } from "./errors";

describe("toCommandError", () => {
  const onAir = '{"code":"on_air","detail":null}';
  it.each([
    ["an engine error with a detail", '{"code":"storage","detail":"disk full"}', "storage", "disk full"],
    ["a plain engine code", '{"code":"no_streams"}', "no_streams", null],
    ["a null detail", onAir, "on_air", null],
    ["a number as detail", '{"code":"on_air","detail":7}', "on_air", null],
    ["an object as detail", '{"code":"on_air","detail":{"a":1}}', "on_air", null],
    ["no JSON at all", "Command get_snapshoT not found", "other", "Command get_snapshoT not found"],
    ["the JSON null", "null", "other", "null"],
    ["a JSON list", '[{"code":"on_air"}]', "other", '[{"code":"on_air"}]'],
    ["a bare JSON string", '"on_air"', "other", '"on_air"'],
    ["a code that is not text", '{"code":5,"detail":"x"}', "other", '{"code":5,"detail":"x"}'],
    ["an empty text", "", "other", ""],
  ])("%s", (_name, text, code, detail) => {
    expect(toCommandError(text)).toEqual({ code, detail });
  });

  it("takes an error object's message, itself parsed when it is an error text", () => {
    expect(toCommandError(new Error("boom"))).toEqual({ code: "other", detail: "boom" });
    expect(toCommandError(new Error('{"code":"audio","detail":"gone"}'))).toEqual({
      code: "audio",
      detail: "gone",
    });
  });

  it("reads anything else through its JSON text, and still gives a text for nothing at all", () => {
    expect(toCommandError({ code: "maintenance", detail: null })).toEqual({ code: "maintenance", detail: null });
    expect(toCommandError(42)).toEqual({ code: "other", detail: "42" });
    expect(toCommandError(undefined)).toEqual({ code: "other", detail: "undefined" });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toCommandError(cyclic)).toEqual({ code: "other", detail: "[object Object]" });
  });
});
