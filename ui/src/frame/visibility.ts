// Marks the page's root while the document is hidden, so that the style sheets can stop every
// animation while the window is off the screen. Returns the uninstall.
export function installVisibilityClass(doc: Document = document): () => void {
  const mark = () => doc.documentElement.classList.toggle("page-hidden", doc.visibilityState === "hidden");
  mark();
  doc.addEventListener("visibilitychange", mark);
  return () => doc.removeEventListener("visibilitychange", mark);
}
