import { describe, expect, it } from "vitest";
import type { TextKey } from "./en";
import { fillPlaceholders } from "./placeholders";
import { tables } from "./languages";
import { translate } from "./translate";

describe("translate", () => {
  it.each([
    ["the language's own text", "ca", "actions.stop", "Atura"],
    ["the key where no table has it", "ca", "no.such.key", "no.such.key"],
    // Inherited object members are not texts.
    ["the key for a name every object inherits", "en", "toString", "toString"],
  ])("gives %s", (_, lang, key, text) => {
    expect(translate(lang as "ca" | "es" | "en", key as TextKey)).toBe(text);
  });

  it("fills the placeholders of the text it found, also in a fallback", () => {
    expect(translate("es", "errors.other", { detail: "x" })).toBe("Algo ha fallado: x");
    expect(translate("en", "errors.other")).toBe("Something went wrong: {detail}");
  });

  it("gives English where the language has no text", () => {
    // The tables are whole; a text taken out stands for one a newer English table added.
    const table = tables.ca as Record<string, string | undefined>;
    const kept = table["sinks.reconnects"];
    delete table["sinks.reconnects"];
    try {
      expect(translate("ca", "sinks.reconnects", { count: 3 })).toBe("3 reconnects");
    } finally {
      table["sinks.reconnects"] = kept;
    }
  });
});

describe("fillPlaceholders", () => {
  it.each([
    ["{count} reconnects", { count: 3 }, "3 reconnects"],
    ["{count} reconnects", undefined, "{count} reconnects"],
    ["{count} reconnects", {}, "{count} reconnects"],
    ["Sending to {connected} of {total} servers.", { connected: 2, total: 3 }, "Sending to 2 of 3 servers."],
    ["{a}{a} {b_2}", { a: "x", b_2: 0 }, "xx 0"],
    ["Audio error: {detail}", { detail: "" }, "Audio error: "],
    // A value is inserted once, as text: braces inside it are not filled again.
    ["{name} and {detail}", { name: "{detail}", detail: "d" }, "{detail} and d"],
    ["{constructor} {toString}", {}, "{constructor} {toString}"],
    ["{not a name} { name } {na-me}", { name: "n" }, "{not a name} { name } {na-me}"],
  ])("%j with %j", (text, values, filled) => {
    expect(fillPlaceholders(text, values)).toBe(filled);
  });
});
