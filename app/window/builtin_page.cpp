/*
 * Keeps a small status page in the program as constant strings and looks each one up by path. The
 * HTML names its stylesheet and script relatively, so a page loaded from the root asks for the
 * other two paths. The script defines one global function, through which events change the page's
 * text.
 */
#include "app/window/builtin_page.hpp"

namespace korvale::app {
namespace {

// Until the front end is embedded: the engine's role and the shell's error, inserted as text.
constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Korvale Dudezodazoz</title>
<link rel="stylesheet" href="page.css">
</head>
<body>
<main>
<h1>Korvale Dudezodazoz</h1>
<p>Role: <span id="role">starting</span></p>
<p id="shell-error" hidden></p>
</main>
<script src="page.js"></script>
</body>
</html>
)";

// The payload is parsed before the name is looked at, so it must be valid JSON for every event: an
// error line arrives as a quoted JSON string. Setting textContent keeps markup in a value from
// being read as HTML.
constexpr std::string_view kScript = R"(window.__korvaleEvent = (name, payloadText) => {
  const payload = JSON.parse(payloadText);
  if (name === "snapshot") {
    document.getElementById("role").textContent = payload.role === "on_air" ? "on air" : payload.role;
  } else if (name === "shell-error") {
    const line = document.getElementById("shell-error");
    line.textContent = payload;
    line.hidden = false;
  }
};
)";

constexpr std::string_view kStyle =
    R"(body { font-family: sans-serif; margin: 2em; color: #1d1d1f; }
h1 { font-size: 1.4em; }
#shell-error { color: #b00020; white-space: pre-wrap; }
)";

}  // namespace

std::optional<PageFile> builtin_page_file(std::string_view path) {
  // Paths match exactly, so "/page.js?x" finds nothing. The views point into string literals and
  // stay valid for the whole run.
  if (path == "/" || path == "/index.html") return PageFile{"text/html", kIndex};
  if (path == "/page.js") return PageFile{"text/javascript", kScript};
  if (path == "/page.css") return PageFile{"text/css", kStyle};
  return std::nullopt;
}

}  // namespace korvale::app
