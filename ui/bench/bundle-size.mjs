// Prints every file of the production bundle with its gzip and Brotli sizes, and the main
// module and the whole bundle compressed as the program embeds them (Brotli, quality 11),
// as ratios to the reference sizes.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const referenceMainBrotli = 110_593;
const referenceTotalBrotli = 545_670;

const dist = process.argv[2] ?? "dist";

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const brotli = (data) =>
  brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
  }).length;

const rows = files(dist)
  .sort()
  .map((path) => {
    const data = readFileSync(path);
    return {
      name: "/" + relative(dist, path),
      plain: data.length,
      gzip: gzipSync(data, { level: 9 }).length,
      brotli: brotli(data),
    };
  });

const pad = (value, width) => String(value).padStart(width);
const width = Math.max(...rows.map((row) => row.name.length), 5);
console.log(`${"file".padEnd(width)} ${pad("plain", 9)} ${pad("gzip", 9)} ${pad("brotli", 9)}`);
for (const row of rows) {
  console.log(`${row.name.padEnd(width)} ${pad(row.plain, 9)} ${pad(row.gzip, 9)} ${pad(row.brotli, 9)}`);
}
const sum = (key) => rows.reduce((total, row) => total + row[key], 0);
console.log(`${"total".padEnd(width)} ${pad(sum("plain"), 9)} ${pad(sum("gzip"), 9)} ${pad(sum("brotli"), 9)}`);

const main = rows.find((row) => /^\/assets\/index-[\w-]+\.js$/.test(row.name));
const ratio = (value, reference) => `${value} / ${reference} = ${(value / reference).toFixed(3)}`;
if (main) console.log(`main module, Brotli: ${ratio(main.brotli, referenceMainBrotli)}`);
console.log(`whole bundle, Brotli: ${ratio(sum("brotli"), referenceTotalBrotli)}`);
