// A small stand-in for the program's page serving: the same path rules, content types and
// policy header (the configured policy with the scripts' hashes), on 127.0.0.1 only.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, resolve, sep } from "node:path";

const contentTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".woff": "application/font-woff",
  ".woff2": "application/font-woff",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// The program's policy: scripts only from the page's own files, named by their hashes too.
export function policyFor(root: string): string {
  const hashes = filesUnder(root)
    .filter((file) => /\.m?js$/.test(file))
    .sort()
    .map((file) => `'sha256-${createHash("sha256").update(readFileSync(file)).digest("base64")}'`);
  return [
    "default-src 'self'",
    ["script-src 'self'", ...hashes].join(" "),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    "connect-src 'self'",
  ].join("; ");
}

// The first file of the candidates the program tries, never one outside `root`.
function lookup(root: string, rawPath: string): string {
  let path = rawPath.split("?")[0]!.replace(/\/$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    path = "";
  }
  path = path.replace(/^\//, "");
  const candidates = path === "" ? ["index.html"] : [path, `${path}.html`, `${path}/index.html`, "index.html"];
  for (const candidate of candidates) {
    const file = resolve(root, candidate);
    const inside = file === root || file.startsWith(root + sep);
    if (inside && existsSync(file) && statSync(file).isFile()) return file;
  }
  return join(root, "index.html");
}

export interface PageServer {
  origin: string;
  policy: string;
  // Every path asked for, in order.
  requests: string[];
  close: () => Promise<void>;
}

export async function servePages(dir: string): Promise<PageServer> {
  const root = resolve(dir);
  if (!existsSync(join(root, "index.html"))) throw new Error(`${root} holds no index.html: build the page first`);
  const policy = policyFor(root);
  const requests: string[] = [];
  const server: Server = createServer((request, response) => {
    requests.push(request.url ?? "");
    const file = lookup(root, request.url ?? "/");
    const type = contentTypes[extname(file)] ?? "text/html";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    requests,
    close: () => new Promise((done) => server.close(() => done())),
  };
}
