#pragma once
#include <optional>
#include <string_view>

namespace korvale::app {

// A file of the built-in page served under "app://localhost/".
struct PageFile {
  std::string_view content_type;
  std::string_view body;
};

// The file at this path ("/index.html"), or none.
std::optional<PageFile> builtin_page_file(std::string_view path);

}  // namespace korvale::app
