import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

// The licences a work in the bundle may carry (SPDX identifiers).
export const acceptedLicences = [
  "MIT",
  "ISC",
  "BSD-2-Clause",
  "BSD-3-Clause",
  "Apache-2.0",
  "OFL-1.1",
  "0BSD",
  "Unlicense",
  "CC0-1.0",
] as const;

// One npm package whose code or files are in the bundle.
export interface Work {
  name: string;
  version: string;
  licence: string | null; // SPDX expression from package.json
  text: string; // its licence files, joined
  copyright: string[];
  dir: string;
}

// The package a module of the graph belongs to, as its folder, or null for our own sources.
// Virtual modules ("\0vite/preload-helper.js") are runtime code of the tool that names them.
export function packageDir(id: string, root: string): string | null {
  const file = id.split("?")[0] ?? id;
  if (file.startsWith("\0")) {
    const parts = file.slice(1).split("/");
    const name = parts[0]?.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
    return name ? installedPackage(name, root) : null;
  }
  const at = file.lastIndexOf("/node_modules/");
  if (at < 0) return null;
  const rest = file.slice(at + "/node_modules/".length).split("/");
  const name = rest[0]?.startsWith("@") ? rest.slice(0, 2).join("/") : rest[0];
  return name ? path.join(file.slice(0, at), "node_modules", name) : null;
}

function installedPackage(name: string, root: string): string | null {
  for (let dir = root; ; dir = path.dirname(dir)) {
    const candidate = path.join(dir, "node_modules", name);
    if (existsSync(path.join(candidate, "package.json"))) return candidate;
    if (path.dirname(dir) === dir) return null;
  }
}

function licenceOf(manifest: Record<string, unknown>): string | null {
  const field = manifest.license ?? manifest.licence;
  if (typeof field === "string" && field.trim() !== "") return field.trim();
  if (field && typeof field === "object" && typeof (field as { type?: unknown }).type === "string") {
    return (field as { type: string }).type;
  }
  return null;
}

// A package's notice for the dependencies it bundles into its own published build speaks of
// that build, not of the code it adds to ours.
function ownPart(text: string): string {
  const cut = text.search(/^#+\s*Licenses of bundled dependencies/im);
  return cut < 0 ? text : text.slice(0, cut);
}

// A package's licence files, and the notices of the works it takes code from
// (THIRD-PARTY-LICENSE, THIRD_PARTY_NOTICES.md): a bundler's runtime helpers are adapted from
// other works, and their notices ship with what the helpers are compiled into.
function licenceText(dir: string): string {
  return readdirSync(dir)
    .filter((f) => /^(licen[cs]e|copying|notice|third[-_]party[-_](licen[cs]es?|notices?))([.-]|$)/i.test(f))
    .sort()
    .map((f) => ownPart(readFileSync(path.join(dir, f), "utf8")).trim())
    .filter((t) => t !== "")
    .join("\n\n");
}

function holders(text: string, manifest: Record<string, unknown>, name: string): string[] {
  const found = new Set<string>();
  for (const line of text.split("\n")) {
    if (!/^\s*Copyright\b/.test(line)) continue;
    // A line may hold several notices ("… Authors (url) Italic.ttf: Copyright 2016 …").
    for (const m of line.matchAll(
      /Copyright\s+(?:\([cC]\)\s*|©\s*)?((?:\d{4}|[A-Z]).*?)(?=\s+\S+:\s+Copyright\b|$)/g,
    )) {
      if (/^Holder/.test(m[1] ?? "")) continue;
      found.add((m[1] ?? "").trim());
    }
  }
  if (found.size > 0) return [...found];
  const author = manifest.author;
  if (typeof author === "string" && author.trim() !== "") return [author.trim()];
  if (author && typeof author === "object" && typeof (author as { name?: unknown }).name === "string") {
    return [(author as { name: string }).name];
  }
  return [`the authors of ${name}`];
}

function readWork(dir: string): Work {
  const manifest = JSON.parse(readFileSync(path.join(dir, "package.json"), "utf8")) as Record<string, unknown>;
  const name = typeof manifest.name === "string" ? manifest.name : path.basename(dir);
  const text = licenceText(dir);
  return {
    name,
    version: typeof manifest.version === "string" ? manifest.version : "unknown",
    licence: licenceOf(manifest),
    text,
    copyright: holders(text, manifest, name),
    dir,
  };
}

// The works behind the given module ids and asset files, one per package folder, by name.
export function collectWorks(ids: Iterable<string>, root: string): Work[] {
  const dirs = new Set<string>();
  for (const id of ids) {
    const dir = packageDir(id, root);
    if (dir) dirs.add(dir);
  }
  return [...dirs].map(readWork).sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));
}

// An expression is accepted when every AND term, and at least one OR alternative, is.
export function licenceAccepted(expression: string): boolean {
  const bare = expression.replace(/[()]/g, " ").trim();
  return bare
    .split(/\s+OR\s+/)
    .some((alt) =>
      alt.split(/\s+AND\s+/).every((term) => (acceptedLicences as readonly string[]).includes(term.trim())),
    );
}

// Why the bundle may not carry this work, or null.
export function refusal(work: Work): string | null {
  const what = `package ${work.name} ${work.version}`;
  if (work.licence === null) return `${what} has no licence`;
  if (!licenceAccepted(work.licence)) {
    return `${what} is under ${work.licence}, which is not one of ${acceptedLicences.join(", ")}`;
  }
  if (work.text === "") return `${what} carries no licence file`;
  return null;
}

// A text as the continuation lines of a DEP-5 field: indented, blank lines as " .".
function continuation(text: string): string {
  return text
    .replace(/\t/g, "    ")
    .split(/\r?\n/)
    .map((line) => (line.trim() === "" ? " ." : ` ${line.trimEnd()}`))
    .join("\n");
}

// The list in the machine-readable copyright format: a heading paragraph, then one paragraph
// per work with its licence text. Files are named as they are found in the source tree.
export function noticesDocument(works: Work[], root: string): string {
  const top = path.basename(root);
  const paragraphs = [
    [
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
      "Upstream-Name: Korvale Dudezodazoz",
      "Comment: The works of others that the program's page carries, each under its own",
      " licence.",
    ].join("\n"),
    ...works.map((w) =>
      [
        `Files: ${path.join(top, path.relative(root, w.dir))}/*`,
        `Copyright: ${w.copyright.join("\n ")}`,
        `Comment: npm package ${w.name} ${w.version}`,
        `License: ${w.licence}`,
        continuation(w.text),
      ].join("\n"),
    ),
  ];
  return paragraphs.join("\n\n") + "\n";
}

// Writes licenses.txt beside the bundle from the bundler's own module graph (the chunks'
// modules and the files the assets were made from), and fails the build on a work whose
// licence is missing or not accepted.
export function thirdPartyNotices(): Plugin {
  let root = process.cwd();
  return {
    name: "korvale-third-party-notices",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const ids: string[] = [];
      for (const output of Object.values(bundle)) {
        if (output.type === "chunk") ids.push(...output.moduleIds);
        else ids.push(...output.originalFileNames.map((f) => path.resolve(root, f)));
      }
      const works = collectWorks(ids, root);
      const refused = works.map(refusal).filter((r) => r !== null);
      if (refused.length > 0) this.error(`third-party notices: ${refused.join("; ")}`);
      this.emitFile({ type: "asset", fileName: "licenses.txt", source: noticesDocument(works, root) });
    },
  };
}
