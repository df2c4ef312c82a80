// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { build, type Rolldown } from "vite";
import { afterEach, describe, expect, it } from "vitest";
import { licenceAccepted, thirdPartyNotices } from "./notices";

interface Planted {
  manifest: Record<string, unknown>;
  files?: Record<string, string | Buffer>;
  via?: "script" | "style" | "nothing"; // what reaches it: the script (default), the style sheet, nothing
}

const mitText = "MIT License\n\nCopyright (c) 2031 Planted Authors\n\nPermission is hereby granted.";

let roots: string[] = [];
afterEach(() => {
  for (const r of roots) rmSync(r, { recursive: true, force: true });
  roots = [];
});

// A page that imports the planted packages from its script or their style sheets from its own,
// built for production with the notices plugin alone.
async function buildPage(packages: Record<string, Planted>) {
  const root = mkdtempSync(path.join(tmpdir(), "notices-"));
  roots.push(root);
  const scriptImports: string[] = [];
  const styleImports: string[] = [];
  for (const [name, p] of Object.entries(packages)) {
    const dir = path.join(root, "node_modules", name);
    mkdirSync(dir, { recursive: true });
    const manifest = { name, main: "index.js", ...p.manifest };
    writeFileSync(path.join(dir, "package.json"), JSON.stringify(manifest));
    writeFileSync(path.join(dir, "index.js"), `export const value = ${JSON.stringify(name)};\n`);
    for (const [file, content] of Object.entries(p.files ?? {})) {
      mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
      writeFileSync(path.join(dir, file), content);
    }
    if ((p.via ?? "script") === "script") scriptImports.push(name);
    if (p.via === "style") styleImports.push(name);
  }
  writeFileSync(
    path.join(root, "main.js"),
    scriptImports.map((n, i) => `import { value as v${i} } from ${JSON.stringify(n)};\n`).join("") +
      `import "./style.css";\nconsole.log(${scriptImports.map((_, i) => `v${i}`).join(", ")});\n`,
  );
  const sheet = styleImports.map((n) => `@import "${n}/index.css";\n`).join("");
  writeFileSync(path.join(root, "style.css"), sheet);
  const page = '<!doctype html><script type="module" src="/main.js"></script>';
  writeFileSync(path.join(root, "index.html"), page);
  const result = await build({
    root,
    configFile: false,
    logLevel: "silent",
    plugins: [thirdPartyNotices()],
    build: { write: false },
  });
  const outputs = (Array.isArray(result) ? result[0] : result) as Rolldown.RolldownOutput;
  const notices = outputs.output.find((o) => o.fileName === "licenses.txt");
  if (!notices || notices.type !== "asset") throw new Error("no licenses.txt in the bundle");
  return { root, text: String(notices.source) };
}

describe("the bundle's third-party notices", () => {
  it.each([
    ["no licence", { manifest: { version: "1.0.0" } }, "package planted 1.0.0 has no licence"],
    [
      "a licence outside the list",
      { manifest: { version: "2.1.0", license: "GPL-3.0-only" }, files: { LICENSE: "GPL" } },
      "package planted 2.1.0 is under GPL-3.0-only",
    ],
    [
      "both of two licences needed, one outside the list",
      { manifest: { version: "1.0.0", license: "(MIT AND SSPL-1.0)" }, files: { LICENSE: mitText } },
      "package planted 1.0.0 is under (MIT AND SSPL-1.0)",
    ],
    [
      "an accepted licence without its text",
      { manifest: { version: "1.0.0", license: "MIT" } },
      "package planted 1.0.0 carries no licence file",
    ],
  ])("fails the build on a package with %s, naming it", async (_case, planted, message) => {
    const fine = { manifest: { version: "1.0.0", license: "ISC" }, files: { LICENSE: "ISC" } };
    await expect(buildPage({ planted, fine })).rejects.toThrow(message);
  });

  it("lists every bundled package with its version, licence, holders and text", async () => {
    const { root, text } = await buildPage({
      "@scope/planted": { manifest: { version: "3.2.1", license: "MIT" }, files: { LICENSE: mitText } },
      "dual-licensed": {
        manifest: { version: "0.1.0", license: "(GPL-2.0 OR Apache-2.0)", author: { name: "Dual Person" } },
        files: { "LICENSE.txt": "Apache\n\nLicense text" },
      },
    });
    const top = path.basename(root);
    expect(text).toContain(
      `Files: ${top}/node_modules/@scope/planted/*\nCopyright: 2031 Planted Authors\n` +
        "Comment: npm package @scope/planted 3.2.1\nLicense: MIT\n MIT License\n .\n" +
        " Copyright (c) 2031 Planted Authors\n .\n Permission is hereby granted.\n",
    );
    expect(text).toContain(
      `Files: ${top}/node_modules/dual-licensed/*\nCopyright: Dual Person\n` +
        "Comment: npm package dual-licensed 0.1.0\nLicense: (GPL-2.0 OR Apache-2.0)\n Apache\n .\n License text",
    );
    // Paragraphs are separated by one blank line and no line of a paragraph is empty.
    for (const paragraph of text.trimEnd().split("\n\n")) expect(paragraph).not.toMatch(/^\s*$/m);
  });

  it("carries the notices of the works a package takes code from, beside its own licence", async () => {
    const { text } = await buildPage({
      "planted-bundler": {
        manifest: { version: "1.5.0", license: "MIT" },
        files: {
          LICENSE: mitText,
          "THIRD-PARTY-LICENSE": "MIT License\n\nCopyright (c) 2020 Helper Author\n\nPermission is granted.",
        },
      },
    });
    expect(text).toContain("Copyright: 2031 Planted Authors\n 2020 Helper Author\n");
    expect(text).toContain(" Copyright (c) 2020 Helper Author\n .\n Permission is granted.");
  });

  it("credits a font that only a style sheet reaches", async () => {
    const font = Buffer.alloc(8192, 1); // above the size that would be inlined
    const { text } = await buildPage({
      "planted-font": {
        manifest: { version: "5.0.0", license: "OFL-1.1" },
        files: {
          LICENSE: "Copyright 2030 The Planted Font Authors\n\nSIL Open Font License",
          "index.css": '@font-face { font-family: P; src: url("./files/p.woff2") format("woff2"); }\n',
          "files/p.woff2": font,
        },
        via: "style",
      },
    });
    expect(text).toContain(
      "Copyright: 2030 The Planted Font Authors\nComment: npm package planted-font 5.0.0\nLicense: OFL-1.1\n",
    );
  });

  it("leaves out packages that nothing in the bundle uses", async () => {
    const { text } = await buildPage({
      used: { manifest: { version: "1.0.0", license: "MIT" }, files: { LICENSE: mitText } },
      unused: { manifest: { version: "1.0.0", license: "GPL-3.0-only" }, via: "nothing" },
    });
    expect(text).toContain("npm package used 1.0.0");
    expect(text).not.toContain("unused");
  });
});

describe("licence expressions", () => {
  it.each([
    ["MIT", true],
    ["OFL-1.1", true],
    ["(MIT OR GPL-3.0)", true],
    ["MIT AND ISC", true],
    ["GPL-3.0-only", false],
    ["MIT AND GPL-3.0", false],
    ["UNLICENSED", false],
    ["SEE LICENSE IN LICENSE", false],
  ])("%s accepted: %s", (expression, accepted) => {
    expect(licenceAccepted(expression)).toBe(accepted);
  });
});
