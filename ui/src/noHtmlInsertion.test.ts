import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// Outside texts (names, errors, titles) reach the page as text only: no source file may parse
// markup. The needles are put together here so that this file does not match itself.
const needles = [
  "inner" + "HTML",
  "dangerouslySet" + "InnerHTML",
  "outer" + "HTML",
  "insertAdjacent" + "HTML",
  "document." + "write",
];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe("the page's sources", () => {
  it("insert no markup", () => {
    const root = __dirname;
    const files = sources(root);
    expect(files.length).toBeGreaterThan(20);
    const found = files.flatMap((file) => {
      const text = readFileSync(file, "utf8");
      return needles.filter((needle) => text.includes(needle)).map((needle) => `${relative(root, file)}: ${needle}`);
    });
    expect(found).toEqual([]);
  });
});
