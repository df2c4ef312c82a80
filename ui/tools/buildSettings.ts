// Build settings of the page that the program's build also holds: read from the program's own
// settings file, so that both name the same sites. Runs in Node, at build time.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const servicesFile = resolve(dirname(fileURLToPath(import.meta.url)), "../../app/config/services.cmake");
const HOST = /^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$/;

function cmakeDefault(name: string): string {
  const found = readFileSync(servicesFile, "utf8").match(new RegExp(`^set\\(${name} "([^"]*)" CACHE`, "m"));
  if (found === null) throw new Error(`${servicesFile} sets no ${name}`);
  return found[1]!;
}

/** The maker's website host: the build's KORVALE_WEBSITE_HOST when given, else the file's default. */
export function websiteHost(env: Record<string, string | undefined> = process.env): string {
  const host = env.KORVALE_WEBSITE_HOST || cmakeDefault("KORVALE_WEBSITE_HOST");
  if (!HOST.test(host)) throw new Error(`KORVALE_WEBSITE_HOST: "${host}" is not a host name in lower case`);
  return host;
}
