// Runs before the first paint, so a dark window never flashes light. The frame's theme module
// applies the same rule later; a test holds the two equal.
(function () {
  var prefs = ["system", "light", "dark"];
  var pref = new URLSearchParams(window.location.search).get("theme");
  if (prefs.indexOf(pref) < 0) {
    try {
      pref = window.localStorage.getItem("korvale-broadcaster.theme");
    } catch {
      pref = null;
    }
  }
  if (prefs.indexOf(pref) < 0) pref = "system";
  var dark =
    pref === "dark" ||
    (pref === "system" &&
      typeof window.matchMedia === "function" &&
      window.matchMedia("(prefers-color-scheme: dark)").matches);
  var root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
})();
