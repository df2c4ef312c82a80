#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::app::assets::embed {

// How the build turns the front end's folder into the program's asset table. Pure functions
// of their inputs (read_folder reads the folder); the host tool embed_assets runs them.

// One file of the folder: its key ("/" + its path inside the folder) and its bytes.
struct SourceFile {
  std::string key;
  std::string bytes;
};

// Every regular file under `folder`, sorted by key; fails on an unreadable folder or file.
std::expected<std::vector<SourceFile>, std::string> read_folder(
    const std::filesystem::path& folder);

// One Brotli stream at the highest quality.
std::expected<std::string, std::string> compress(std::string_view plain);

// The policy hash source of a script file: 'sha256-<standard base64 of its SHA-256>'.
std::string sha256_source(std::string_view bytes);

// What makes an HTML page need more than the page's own files: an inline script, an inline
// event handler, a style element or a style attribute. None when it has none.
std::optional<std::string> inline_code(std::string_view html);

// The C++ source that defines `const Table& <function_name>()` in korvale::app::assets over the
// files; fails when the folder is empty or a page holds inline code.
std::expected<std::string, std::string> table_source(std::span<const SourceFile> files,
                                                     std::string_view function_name);

}  // namespace korvale::app::assets::embed
