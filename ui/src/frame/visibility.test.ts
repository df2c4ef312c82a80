import { afterEach, expect, it } from "vitest";
import { installVisibilityClass } from "./visibility";

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
const show = (next: DocumentVisibilityState) => {
  visibility = next;
  document.dispatchEvent(new Event("visibilitychange"));
};
const marked = () => document.documentElement.classList.contains("page-hidden");

afterEach(() => show("visible"));

it("marks the root while the document is hidden, from the start and on every change, until uninstalled", () => {
  visibility = "hidden";
  const uninstall = installVisibilityClass();
  expect(marked()).toBe(true);
  show("visible");
  expect(marked()).toBe(false);
  show("hidden");
  expect(marked()).toBe(true);
  show("visible");
  uninstall();
  show("hidden");
  expect(marked()).toBe(false);
});
