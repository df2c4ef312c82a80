/** The name shown for a path: its last named piece, split at either separator. */
export function fileNameOf(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== "");
  return pieces.at(-1) ?? path;
}
