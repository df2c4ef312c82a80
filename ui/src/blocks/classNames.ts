/** The given class names that are not empty, joined with single blanks. */
export function classNames(...names: (string | false | null | undefined)[]): string {
  return names.filter((name) => typeof name === "string" && name.trim() !== "").join(" ");
}
